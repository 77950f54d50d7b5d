// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "common/crypto.h"
#include "common/quote.h"
#include "common/slash_path.h"
#include "device/drawing_cache.h"
#include "device/lists_after_stop.h"
#include "device/render/button.h"
#include "device/render/drawing_libraries.h"
#include "device/render/picture.h"
#include "device/render_ahead.h"
#include "device/slot_name.h"
#include "device/table_digests.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "wav/wav.h"

namespace zb {

namespace {

// One file of a slot: its bytes, or a loader with their digest and size.
struct slotFile {
    Bytes bytes;
    std::optional<Sha256> digest;  // when known already
    std::function<Result<Bytes>()> load;
    std::size_t size = 0;
};

// Everything written for one filled slot, made off the writer's thread.
struct slotFiles {
    slotFile wav;
    std::string id;
    slotFile images[3];  // picture, off button, on button
};

// Each slot's WAV file as soon as it is made, while the slot's pictures are
// still drawn, so a target that sends ahead sends it meanwhile. A job that
// posts one hands it over: the writer takes it back after the job, should
// it not have taken it before.
class earlyWavs {
public:
    explicit earlyWavs(std::size_t slots) : slots_(slots) {}
    // From the drawing thread.
    void post(std::size_t k, slotFile wav) {
        {
            std::lock_guard<std::mutex> hold(m_);
            slots_[k].wav = std::move(wav);
        }
        changed_.notify_all();
    }
    // The slot's job ended, whether it posted or not.
    void done(std::size_t k) {
        {
            std::lock_guard<std::mutex> hold(m_);
            slots_[k].done = true;
        }
        changed_.notify_all();
    }
    // Waits until the slot's WAV file came or its job ended: the file, if it
    // came and was not taken yet.
    std::optional<slotFile> take(std::size_t k) {
        std::unique_lock<std::mutex> hold(m_);
        changed_.wait(hold, [&] { return slots_[k].wav || slots_[k].done; });
        return std::exchange(slots_[k].wav, std::nullopt);
    }

private:
    struct slot {
        std::optional<slotFile> wav;
        bool done = false;
    };
    std::mutex m_;
    std::condition_variable changed_;
    std::vector<slot> slots_;
};

struct filledSlot {
    int list, slot;  // 1-based
    entry e;
    std::string name;
};

// A strip entry holds whether the table file is already the device's WAV
// (one byte, which comes with the header) and the strip.
bool isStripEntry(const drawingEntry& e) {
    return e.parts.size() == 2 && e.parts[0].bytes && e.parts[0].bytes->size() == 1 && e.parts[1].size > 0;
}

Error drawFailure(const std::string& name, const std::string& why) {
    return Error{fmt::format("can't draw the pictures of {}: {}", name, why)};
}

// The strip of a cache entry, read only when a target needs it; should
// its part fail its check, the entry goes and the strip is drawn again
// from the table, and kept.
slotFile stripFromCache(const library& lib, const slotSpec& spec, const filledSlot& f, drawingCache& cache,
                        const drawingEntry& e, const std::string& key) {
    slotFile out;
    out.digest = e.parts[1].digest;
    out.size = std::size_t(e.parts[1].size);
    out.load = [&lib, &cache, picture = spec.Picture, f, e, key]() -> Result<Bytes> {
        try {
            if (auto got = cache.load(e, 1)) return std::move(*got);
            auto tbl = lib.table(f.e);
            if (!tbl) return fail(tbl.error());
            Bytes drawn = renderStrip(picture, tbl->Frames);
            if (drawn.empty()) return fail(drawFailure(f.name, "out of memory"));
            // Its digest was handed out already; drawings don't change under one key.
            if (sha256(drawn.data(), drawn.size()) != e.parts[1].digest)
                return fail(drawFailure(f.name, "the picture came out other than the one kept for it"));
            cache.keep(key, {*e.parts[0].bytes, drawn});
            return drawn;
        } catch (const std::exception& ex) {
            return fail(drawFailure(f.name, ex.what()));
        }
    };
    return out;
}

// The library's table file as the device's WAV, read only when a target
// needs it, and checked to be the bytes known.
slotFile tableFromIndex(const fs::path& path, const filledSlot& f, const tableDigests::known& k) {
    slotFile out;
    out.digest = k.digest;
    out.size = std::size_t(k.size);
    out.load = [path, name = f.name, k]() -> Result<Bytes> {
        auto raw = readFileUpTo(path, deviceWavMax);
        if (!raw) return fail(raw.error());
        if (raw->size() != k.size || sha256(raw->data(), raw->size()) != k.digest)
            return fail(fmt::format("the table file of {} changed during the write", name));
        return std::move(*raw);
    };
    return out;
}

// A strip drawn while no other is gets every core: a write that changed one
// wavetable waits for that one alone. Others draw on one core each, as the
// write draws several slots side by side.
Bytes drawStrip(const pictureSpec& p, const std::vector<frame>& frames, std::atomic<int>& drawing) {
    struct counted {
        std::atomic<int>& n;
        const bool alone = n.fetch_add(1) == 0;
        ~counted() { n.fetch_sub(1); }
    } one{drawing};
    return renderStrip(p, frames, one.alone ? std::max(1u, std::thread::hardware_concurrency()) : 1u);
}

// A slot's pictures and buttons come from the cache when it holds them for
// this table, slot description and name; what it lacks is drawn and kept.
// Beside a strip the cache keeps whether the table file is already the
// device's WAV, byte for byte (as the library writes them): then a slot
// found there needs its table file read but not decoded, and when the
// table's digest is known too, not even read until a target needs it.
Result<slotFiles> render(const library& lib, const slotSpec& spec, const filledSlot& f, drawingCache& cache,
                         tableDigests& tables, std::atomic<int>& drawing, const std::function<void(slotFile&)>& early) {
    if (auto ready = drawingLibrariesReady(); !ready) return fail(ready.error());
    try {
        slotFiles out;
        const fs::path tablePath = lib.tablePath(f.e.ID);
        auto stripOf = [&](const Sha256& table) -> std::optional<drawingEntry> {
            auto e = cache.look(stripKey(spec.Picture, table));
            if (e && !isStripEntry(*e)) e.reset();
            return e;
        };
        bool done = false;
        if (auto k = tables.find(tablePath))
            if (auto e = stripOf(k->digest); e && (*e->parts[0].bytes)[0] == 1) {
                out.wav = tableFromIndex(tablePath, f, *k);
                out.id = hexLower(k->digest.data(), 8);
                out.images[0] = stripFromCache(lib, spec, f, cache, *e, stripKey(spec.Picture, k->digest));
                done = true;
            }
        if (!done) {
            Bytes raw;
            std::optional<Sha256> digest;
            const fileMark before = markOfFile(tablePath);
            if (auto r = readFileUpTo(tablePath, deviceWavMax)) {
                raw = std::move(*r);
                digest = sha256(raw.data(), raw.size());
                tables.note(tablePath, before, *digest);
            }
            const std::string sKey = digest ? stripKey(spec.Picture, *digest) : std::string();
            std::optional<drawingEntry> strip = digest ? stripOf(*digest) : std::nullopt;
            if (strip && (*strip->parts[0].bytes)[0] == 1) {
                out.wav.bytes = std::move(raw);
                out.wav.digest = digest;
                out.id = hexLower(digest->data(), 8);
                out.images[0] = stripFromCache(lib, spec, f, cache, *strip, sKey);
            } else {
                Result<table> tbl = digest ? readWav(raw) : Result<table>(fail("unread"));
                if (!tbl) {
                    // Told in the library's own words; should the file read
                    // after all, it is drawn without the cache.
                    digest.reset();
                    strip.reset();
                    tbl = lib.table(f.e);
                    if (!tbl) return fail(tbl.error());
                }
                // The library writes tables as the device's WAV: then the
                // bytes read are the file, with no copy made to compare.
                const bool same = digest && writesAs(*tbl, raw);
                out.wav.bytes = same ? std::move(raw) : writeWav(*tbl);
                out.id = same ? hexLower(digest->data(), 8) : tableID(out.wav.bytes);
                if (same) out.wav.digest = digest;
                if (strip) {
                    out.images[0] = stripFromCache(lib, spec, f, cache, *strip, sKey);
                } else {
                    // The WAV file goes ahead of its picture, the one part
                    // that takes long.
                    if (!out.wav.digest) out.wav.digest = sha256(out.wav.bytes.data(), out.wav.bytes.size());
                    early(out.wav);
                    out.images[0].bytes = drawStrip(spec.Picture, tbl->Frames, drawing);
                    if (digest && !out.images[0].bytes.empty())
                        cache.keep(sKey, {Bytes{std::uint8_t(same)}, out.images[0].bytes});
                }
            }
        }
        const std::string bKey = buttonsKey(spec.Button, f.name);
        std::vector<Bytes> buttons;
        if (auto got = cache.find(bKey); got && got->size() == 2 && !(*got)[0].empty() && !(*got)[1].empty())
            buttons = std::move(*got);
        if (!buttons.empty()) {
            out.images[1].bytes = std::move(buttons[0]);
            out.images[2].bytes = std::move(buttons[1]);
        } else {
            out.images[1].bytes = renderButton(spec.Button, f.name, false);
            out.images[2].bytes = renderButton(spec.Button, f.name, true);
            if (!out.images[1].bytes.empty() && !out.images[2].bytes.empty())
                cache.keep(bKey, {out.images[1].bytes, out.images[2].bytes});
        }
        // The renderers give no bytes when cairo can't make a canvas; an
        // empty PNG on the device would read as a broken skin.
        for (const auto& img : out.images)
            if (!img.load && img.bytes.empty()) return fail(drawFailure(f.name, "out of memory"));
        // Hashed here, beside the drawing, so targets that compare or keep
        // digests need not hash on the writer's thread.
        for (slotFile* file : {&out.wav, &out.images[0], &out.images[1], &out.images[2]})
            if (!file->load && !file->digest) file->digest = sha256(file->bytes.data(), file->bytes.size());
        return out;
    } catch (const std::exception& ex) {
        // Only allocation can throw here; it must not take the process down.
        return fail(drawFailure(f.name, ex.what()));
    }
}

// The change that writes a slot's file, its bytes moved out of file.
change writing(const std::string& name, slotFile file, const std::string& copyOf = {}) {
    return {false, name, std::move(file.bytes), copyOf, file.digest, std::move(file.load), file.size};
}

std::string lastPart(const std::string& path) {
    auto i = path.rfind('/');
    return i == std::string::npos ? path : path.substr(i + 1);
}

Bytes textBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Every path the write will use, checked before the first file is written,
// so a bad one in user_slots.json refuses the write whole.
Status checkPaths(const target& t, const slotSpec& spec) {
    struct field {
        const char* key;
        std::string pattern;
        bool perSlot;
    };
    const std::vector<field> fields = {
        {"wav", spec.Wav, true},
        {"names", spec.Names, false},
        {"stamp", spec.Stamp, false},
        {"skin_stamp", spec.SkinStamp, false},
        {"picture file", spec.Picture.File, true},
        {"picture empty", spec.Picture.Empty, false},
        {"button files", spec.Button.Files[0], true},
        {"button files", spec.Button.Files[1], true},
        {"button empty", spec.Button.Empty[0], false},
        {"button empty", spec.Button.Empty[1], false},
    };
    auto one = [&t](const char* key, const std::string& name) -> Status {
        const std::string last = lastPart(name), clean = cleanSlashPath(name);
        if (last.empty() || last == "." || last == ".." || clean == "." || clean.ends_with(".."))
            return fail(fmt::format("the \"{}\" path in user_slots.json names no file: {}", key, zb::quoted(name)));
        return t.reaches(name);
    };
    for (const auto& f : fields) {
        for (int l = 1; l <= (f.perSlot ? listCount : 1); ++l)
            for (int s = 1; s <= (f.perSlot ? slotCount : 1); ++s) {
                const std::string name = f.perSlot ? slotPath(f.pattern, l, s) : f.pattern;
                if (auto st = one(f.key, name); !st) return st;
                if (f.perSlot && f.key != std::string_view("wav"))
                    if (auto st = one("pictures_dir", spec.PicturesDir + "/" + lastPart(name)); !st) return st;
            }
    }
    return t.reaches(idsPath(spec));
}

// The filled slots of the lists in write order (U1-01 first), each with the
// name the plugin gets.
std::vector<filledSlot> filledSlots(const listSet& lists) {
    std::vector<filledSlot> filled;
    for (int l = 1; l <= listCount; ++l)
        for (int s = 1; s <= slotCount; ++s)
            if (const auto& e = lists[std::size_t(l - 1)][std::size_t(s - 1)])
                filled.push_back({l, s, *e, writtenName(e->Name)});
    return filled;
}

// A new stamp, 16 random hex digits, by which the plugin sees that its
// slots changed. Fails only when the system's random source does.
Result<Bytes> freshStamp() {
    std::uint8_t raw[8];
    if (auto st = secureRandom(raw, sizeof raw); !st) return fail(st.error());
    return textBytes(hexLower(raw, sizeof raw));
}

// Removes the files of the plugin's older layout ("User Wavetables"), which
// a write replaces. Failures are ignored; should the batch fail, each file
// is tried alone so one that can't go keeps no other.
std::vector<std::string> legacyFiles() {
    std::vector<std::string> names;
    for (int l = 1; l <= listCount; ++l)
        for (int s = 1; s <= slotCount; ++s) names.push_back(fmt::format("User Wavetables/U{}-{:02d}.wav", l, s));
    names.push_back("User Wavetables/names.txt");
    return names;
}

void removeLegacyFiles(target& t) {
    std::vector<change> batch;
    for (auto& name : legacyFiles()) batch.push_back({true, std::move(name), {}});
    if (!t.apply(batch))
        for (const auto& c : batch) (void)t.remove(c.name);
}

// One write of the library's lists into a target's user slots, in steps
// taken in this order on one thread: guess (when the target is still being
// opened), prepare, writeSlots, finishLists. Only the drawing runs ahead,
// on renderThreads threads of its own.
class slotWriter {
public:
    slotWriter(library& lib, const listSet& lists, const lineReporter& line, const progressReporter& progress,
               unsigned renderThreads)
        : lib_(lib),
          line_(line),
          progress_(progress),
          renderThreads_(renderThreads),
          filled_(filledSlots(lists)),
          cache_(drawingCacheFolder(lib.dir()), drawingCacheLimit()),
          tables_(tableDigestsFolder(lib.dir())) {}
    // The cache is trimmed, and the table digests saved, once nothing draws
    // any more, whatever ended the write.
    ~slotWriter() {
        ahead_.reset();
        cache_.trim();
        tables_.save();
    }
    slotWriter(const slotWriter&) = delete;
    slotWriter& operator=(const slotWriter&) = delete;

    // Starts drawing the first slots with the plugin's built-in slot
    // description while the target is still out of reach.
    void guess() {
        spec_ = defaultSpec();
        startRendering();
    }

    // Takes the target and settles the slot description: the target's own,
    // keeping what the guess drew when the two are the same. Reads the
    // plugin's empty images when a slot is empty. Fails, with no file
    // written, when the description can't be read, holds fewer lists or
    // slots than the library, names a path the target can't write (see
    // checkPaths), or an empty image can't be read.
    Status prepare(target& t);

    // Hands every slot's files over to a run of the target, in slot order,
    // reporting each filled slot as a line and each slot as a thirtieth of
    // progress. Fails with "interrupted" once an interrupt stopped it
    // between two slots (see stopBetweenSlots); with the slot's error when a
    // slot can't be drawn, after the slots before it went in place; or with
    // the run's error, which names the file.
    Status writeSlots();

    // After every slot's files, the names and ids lists, then the stamps,
    // and the end of the run: every file in place, or the run's error,
    // which names a file that is not.
    Status finishLists();

    // How many slots held a wavetable.
    int written() const { return written_; }

private:
    void startRendering();
    // The plugin's empty images, read once; fails with the read's error.
    Status readEmpties();
    // What a slot's files become: its own when filled (their bytes moved
    // out of files), else the plugin's empty images, with its WAV and
    // picture copies gone.
    std::vector<change> slotChanges(int l, int s, slotFiles* files) const;
    // Every file the write may write or remove, for a target that looks at
    // them ahead.
    std::vector<std::string> runWrites() const;
    // Between two slots: nothing while no interrupt came (or while a write
    // that must finish was not forced), else the error that ends the write
    // (see its body for what it leaves).
    std::optional<Error> stopBetweenSlots();

    library& lib_;
    const lineReporter& line_;
    const progressReporter& progress_;
    unsigned renderThreads_;
    const std::vector<filledSlot> filled_;
    drawingCache cache_;
    tableDigests tables_;
    std::atomic<int> drawing_{0};  // strips being drawn right now
    // Declared before the renderer, which reads them until it goes.
    slotSpec spec_;
    std::unique_ptr<earlyWavs> early_;
    std::unique_ptr<renderAhead<Result<slotFiles>>> ahead_;
    target* t_ = nullptr;
    Bytes emptyImages_[3];  // picture, off button, on button
    bool emptiesRead_ = false;
    std::vector<std::string> writes_;
    std::unique_ptr<changeRun> run_;
    // A slot counts as done once its files are handed over; they are all in
    // place when the run finishes.
    int written_ = 0, done_ = 0;
    std::string names_, ids_;
    bool finishing_ = false;
};

void slotWriter::startRendering() {
    // Two jobs per thread keep every thread busy while the writes catch up;
    // a finished slot's files are a few MB, so that bounds the memory too.
    early_ = std::make_unique<earlyWavs>(filled_.size());
    ahead_ = std::make_unique<renderAhead<Result<slotFiles>>>(
        filled_.size(), renderThreads_, 2 * std::size_t(renderThreads_), [this](std::size_t k) {
            auto r = render(lib_, spec_, filled_[k], cache_, tables_, drawing_,
                            [this, k](slotFile& wav) { early_->post(k, std::move(wav)); });
            early_->done(k);
            return r;
        });
}

Status slotWriter::prepare(target& t) {
    // Before anything is read or written on the device.
    if (auto ready = drawingLibrariesReady(); !ready) return fail(ready.error());
    t_ = &t;
    // What the guess would write: a target may take the device for it while
    // it reads the slot description.
    if (ahead_) t.expectRun(runWrites());
    auto specRead = readSpec(t);
    if (!specRead) return fail(specRead.error());
    // A wrong guess: what it drew goes.
    if (ahead_ && *specRead != spec_) ahead_.reset();
    if (!ahead_) spec_ = std::move(*specRead);
    if (spec_.Lists < listCount || spec_.Slots < slotCount)
        return fail(fmt::format("this ZOLT Borva has {} lists of {} slots; the app fills {} of {}", spec_.Lists,
                                spec_.Slots, listCount, slotCount));

    if (auto st = checkPaths(t, spec_); !st) return fail(st.error());

    // Read before anything is written.
    if (filled_.size() < std::size_t(listCount * slotCount))
        if (auto st = readEmpties(); !st) return fail(st.error());
    if (!ahead_) startRendering();
    writes_ = runWrites();
    return {};
}

Status slotWriter::readEmpties() {
    if (emptiesRead_) return {};
    const std::string empties[3] = {spec_.Picture.Empty, spec_.Button.Empty[0], spec_.Button.Empty[1]};
    auto imgs = t_->readAll(empties, imageFileMax);
    for (int k = 0; k < 3; ++k) {
        if (!imgs[std::size_t(k)]) return fail(imgs[std::size_t(k)].error());
        emptyImages_[k] = std::move(*imgs[std::size_t(k)]);
    }
    emptiesRead_ = true;
    return {};
}

std::vector<change> slotWriter::slotChanges(int l, int s, slotFiles* files) const {
    const std::string images[3] = {slotPath(spec_.Picture.File, l, s), slotPath(spec_.Button.Files[0], l, s),
                                   slotPath(spec_.Button.Files[1], l, s)};
    const std::string wavName = slotPath(spec_.Wav, l, s);
    std::vector<change> out;
    out.push_back(files ? writing(wavName, std::move(files->wav)) : change{true, wavName, {}});
    for (int k = 0; k < 3; ++k) {
        const std::string copy = spec_.PicturesDir + "/" + lastPart(images[k]);
        if (files) {
            out.push_back(writing(images[k], files->images[k]));
            out.push_back(writing(copy, std::move(files->images[k]), images[k]));
        } else {
            out.push_back({true, copy, {}});
            out.push_back({false, images[k], emptyImages_[k]});
        }
    }
    return out;
}

std::vector<std::string> slotWriter::runWrites() const {
    std::vector<std::string> writes;
    for (int l = 1, k = 0; l <= listCount; ++l)
        for (int s = 1; s <= slotCount; ++s) {
            const bool isFilled = std::size_t(k) < filled_.size() && filled_[std::size_t(k)].list == l &&
                                  filled_[std::size_t(k)].slot == s;
            slotFiles none;
            for (const auto& c : slotChanges(l, s, isFilled ? &none : nullptr))
                if (!c.remove) writes.push_back(c.name);
            k += isFilled;
        }
    for (const auto& name : {spec_.Names, idsPath(spec_), spec_.Stamp, spec_.SkinStamp}) writes.push_back(name);
    // Removed after the write: a target that looks ahead sees whether they
    // are there at all.
    for (auto& name : legacyFiles()) writes.push_back(std::move(name));
    return writes;
}

// An interrupt stops the write between two slots: the slots handed over
// go in place, and the lists are made true to the folder: the new lines
// of those slots, the old ones of the rest. When there are no old lists
// to trust, finishing the write is the one way to that, and the user is
// told so at once; a forced stop then empties the slots not reached, so
// the lists name exactly the WAV files this write put there.
std::optional<Error> slotWriter::stopBetweenSlots() {
    if (!interrupted() || (finishing_ && !stopForced())) return std::nullopt;
    if (done_ == 0) return Error{"interrupted"};
    if (auto st = run_->finish(); !st) return st.error();
    run_.reset();
    Result<slotLists> lists = finishing_ ? fail("finishing") : listsAfterStop(*t_, spec_, {names_, ids_}, done_);
    if (!lists && !stopForced()) {
        finishing_ = true;
        tellStop({"finishing the write: " + lists.error().message, true});
        run_ = t_->startRun(writes_);
        return std::nullopt;
    }
    exitHold hold;
    std::vector<change> last;
    if (!lists) {
        if (auto st = readEmpties(); !st) return st.error();
        for (int at = done_; at < listCount * slotCount; ++at)
            for (auto& c : slotChanges(at / slotCount + 1, at % slotCount + 1, nullptr)) last.push_back(std::move(c));
        lists = slotLists{names_, ids_};
    }
    auto stamp = freshStamp();
    if (!stamp) return stamp.error();
    for (auto& c : std::vector<change>{{false, spec_.Names, textBytes(lists->names)},
                                       {false, idsPath(spec_), textBytes(lists->ids)},
                                       {false, spec_.Stamp, *stamp},
                                       {false, spec_.SkinStamp, *stamp}})
        last.push_back(std::move(c));
    const bool emptied = last.size() > 4;
    if (auto st = t_->apply(last); !st) return st.error();
    if (emptied)
        tellStop({fmt::format("stopped after {} of {} slots: the plugin folder holds the {} wavetables written "
                              "so far, named in its lists; the slots after them are empty until the next write",
                              done_, listCount * slotCount, written_),
                  false});
    return Error{"interrupted"};
}

Status slotWriter::writeSlots() {
    // Started after the rendering, which goes on while the target looks ahead.
    run_ = t_->startRun(writes_);
    std::size_t next = 0;
    for (int l = 1; l <= listCount; ++l) {
        for (int s = 1; s <= slotCount; ++s) {
            if (auto stop = stopBetweenSlots(); stop) return fail(*stop);
            std::vector<change> changes;
            if (next < filled_.size() && filled_[next].list == l && filled_[next].slot == s) {
                const filledSlot& f = filled_[next];
                // The WAV file may come ahead of the pictures: offered to the
                // run at once. Jobs run on this thread when there are no others.
                std::optional<change> wav;
                if (ahead_->threaded())
                    if (auto early = early_->take(next)) {
                        const std::size_t size = early->bytes.size();
                        wav = writing(slotPath(spec_.Wav, l, s), std::move(*early));
                        if (run_->prefetch(*wav)) {
                            // Its add names the bytes sent ahead by their digest.
                            wav->load = []() -> Result<Bytes> { return fail(Error{"sent ahead, not kept"}); };
                            wav->size = size;
                        }
                    }
                const std::size_t k = next++;
                auto files = ahead_->take(k);
                if (!files) {
                    // The slots before it still go in place.
                    if (auto st = run_->finish(); !st) return fail(st.error());
                    return fail(files.error());
                }
                // Posted while its job ran on this thread, in take.
                if (auto late = early_->take(k)) files->wav = std::move(*late);
                line_(fmt::format("USER {} slot {}: {}", l, s, f.name));
                changes = slotChanges(l, s, &*files);
                if (wav) changes.front() = std::move(*wav);
                names_ += slotID(l, s) + "\t" + f.name + "\n";
                ids_ += slotID(l, s) + "\t" + files->id + "\n";
                ++written_;
            } else {
                changes = slotChanges(l, s, nullptr);
            }
            for (auto& c : changes)
                if (auto st = run_->add(std::move(c)); !st) return fail(st.error());
            progress_(double(++done_) / double(listCount * slotCount));
        }
    }
    return {};
}

Status slotWriter::finishLists() {
    auto stamp = freshStamp();
    if (!stamp) return fail(stamp.error());
    run_->barrier();
    for (auto& c :
         std::vector<change>{{false, spec_.Names, textBytes(names_)}, {false, idsPath(spec_), textBytes(ids_)}})
        if (auto st = run_->add(std::move(c)); !st) return fail(st.error());
    run_->barrier();
    for (auto& c : std::vector<change>{{false, spec_.Stamp, *stamp}, {false, spec_.SkinStamp, *stamp}})
        if (auto st = run_->add(std::move(c)); !st) return fail(st.error());
    if (auto st = run_->finish(); !st) return fail(st.error());
    run_.reset();
    return {};
}

// reach gives the target, perhaps after a wait; while it waits, when guess
// is set, the first slots render with the plugin's built-in slot
// description, kept when the target's own is the same.
Result<int> writeTo(library& lib, const std::function<Result<target*>()>& reach, bool guess,
                    const lineReporter& line, const progressReporter& progress, unsigned renderThreads) {
    // Taken before the snapshot and held to the end: no table file it names
    // is deleted meanwhile, by this process or another.
    auto pinned = lib.pinTables();
    if (!pinned) return fail(pinned.error());
    slotWriter w(lib, lib.snapshot().Lists, line, progress, renderThreads);
    if (guess) w.guess();

    auto reached = reach();
    if (!reached) return fail(reached.error());
    target& t = **reached;
    // Whatever ends the write, no run started ahead is left holding the
    // device.
    struct expectNothing {
        target& t;
        ~expectNothing() { t.expectRun({}); }
    } after{t};
    t.keepRecordsIn(lib.dir() / "cache" / "written");
    if (auto st = w.prepare(t); !st) return fail(st.error());
    if (auto st = w.writeSlots(); !st) return fail(st.error());
    // The lists and then the stamps, in this order, after every slot's
    // files; the forced end after a second interrupt waits for them.
    exitHold hold;
    if (auto st = w.finishLists(); !st) return fail(st.error());
    removeLegacyFiles(t);
    return w.written();
}

}  // namespace

Result<int> writeAll(library& lib, target& t, const lineReporter& line, const progressReporter& progress) {
    return writeAll(lib, t, line, progress, std::max(1u, std::thread::hardware_concurrency()));
}

Result<int> writeAll(library& lib, target& t, const lineReporter& line, const progressReporter& progress,
                     unsigned renderThreads) {
    // The first slots draw with the plugin's built-in description while the
    // target's own is read, kept when the two are the same.
    return writeTo(lib, [&t]() -> Result<target*> { return &t; }, true, line, progress, renderThreads);
}

Result<int> writeAll(library& lib, targetOpening& opening, const lineReporter& line,
                     const progressReporter& progress, unsigned renderThreads) {
    // Nothing to hide when it is already open.
    return writeTo(lib, [&opening] { return opening.wait(); }, !opening.over(), line, progress, renderThreads);
}

Result<int> writeAll(library& lib, targetOpening& opening, const lineReporter& line,
                     const progressReporter& progress) {
    return writeAll(lib, opening, line, progress, std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace zb
