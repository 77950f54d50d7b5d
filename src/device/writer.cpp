#include "device/writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "common/crypto.h"
#include "common/quote.h"
#include "common/slash_path.h"
#include "device/lists_after_stop.h"
#include "device/render/button.h"
#include "device/render/picture.h"
#include "device/render_ahead.h"
#include "device/slot_name.h"
#include "platform/interrupt.h"
#include "wav/wav.h"

namespace zb {

namespace {

// Everything written for one filled slot, made off the writer's thread.
struct slotFiles {
    Bytes wav;
    std::string id;
    Bytes images[3];  // picture, off button, on button
};

struct filledSlot {
    int list, slot;  // 1-based
    entry e;
    std::string name;
};

Result<slotFiles> render(const library& lib, const slotSpec& spec, const filledSlot& f) {
    try {
        auto tbl = lib.table(f.e);
        if (!tbl) return fail(tbl.error());
        slotFiles out;
        out.images[0] = renderStrip(spec.Picture, tbl->Frames);
        out.images[1] = renderButton(spec.Button, f.name, false);
        out.images[2] = renderButton(spec.Button, f.name, true);
        // The renderers give no bytes when cairo can't make a canvas; an
        // empty PNG on the device would read as a broken skin.
        for (const auto& img : out.images)
            if (img.empty()) return fail(fmt::format("can't draw the pictures of {}: out of memory", f.name));
        out.wav = writeWav(*tbl);
        out.id = tableID(out.wav);
        return out;
    } catch (const std::exception& ex) {
        // Only allocation can throw here; it must not take the process down.
        return fail(fmt::format("can't draw the pictures of {}: {}", f.name, ex.what()));
    }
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

// reach gives the target, perhaps after a wait; while it waits, when guess
// is set, the first slots render with the plugin's built-in slot
// description, kept when the target's own is the same.
Result<int> writeTo(library& lib, const std::function<Result<target*>()>& reach, bool guess,
                    const lineReporter& line, const progressReporter& progress, unsigned renderThreads) {
    // Taken before the snapshot and held to the end: no table file it names
    // is deleted meanwhile, by this process or another.
    auto pinned = lib.pinTables();
    if (!pinned) return fail(pinned.error());
    const listSet lists = lib.snapshot().Lists;
    std::vector<filledSlot> filled;
    for (int l = 1; l <= listCount; ++l)
        for (int s = 1; s <= slotCount; ++s)
            if (const auto& e = lists[std::size_t(l - 1)][std::size_t(s - 1)])
                filled.push_back({l, s, *e, writtenName(e->Name)});

    // Two jobs per thread keep every thread busy while the writes catch up;
    // a finished slot's files are a few MB, so that bounds the memory too.
    // Declared before the renderer, which reads it until it goes.
    slotSpec spec = guess ? defaultSpec() : slotSpec{};
    std::unique_ptr<renderAhead<Result<slotFiles>>> ahead;
    auto startRendering = [&] {
        ahead = std::make_unique<renderAhead<Result<slotFiles>>>(
            filled.size(), renderThreads, 2 * std::size_t(renderThreads),
            [&](std::size_t k) { return render(lib, spec, filled[k]); });
    };
    if (guess) startRendering();

    auto reached = reach();
    if (!reached) return fail(reached.error());
    target& t = **reached;
    auto specRead = readSpec(t);
    if (!specRead) return fail(specRead.error());
    // A wrong guess: what it drew goes.
    if (ahead && *specRead != spec) ahead.reset();
    if (!ahead) spec = std::move(*specRead);
    if (spec.Lists < listCount || spec.Slots < slotCount)
        return fail(fmt::format("this ZOLT Borva has {} lists of {} slots; the app fills {} of {}", spec.Lists,
                                spec.Slots, listCount, slotCount));

    if (auto st = checkPaths(t, spec); !st) return fail(st.error());

    // The plugin's empty images, read once before anything is written.
    const std::string empties[3] = {spec.Picture.Empty, spec.Button.Empty[0], spec.Button.Empty[1]};
    Bytes emptyImages[3];
    bool emptiesRead = false;
    auto readEmpties = [&]() -> Status {
        for (int k = 0; k < 3 && !emptiesRead; ++k) {
            auto img = t.read(empties[k], imageFileMax);
            if (!img) return fail(img.error());
            emptyImages[k] = std::move(*img);
        }
        emptiesRead = true;
        return {};
    };
    if (filled.size() < std::size_t(listCount * slotCount))
        if (auto st = readEmpties(); !st) return fail(st.error());
    if (!ahead) startRendering();

    // What a slot's files become: its own when filled, else the plugin's
    // empty images, with its WAV and picture copies gone.
    auto slotChanges = [&](int l, int s, slotFiles* files) {
        const std::string images[3] = {slotPath(spec.Picture.File, l, s), slotPath(spec.Button.Files[0], l, s),
                                       slotPath(spec.Button.Files[1], l, s)};
        const std::string wavName = slotPath(spec.Wav, l, s);
        std::vector<change> out;
        out.push_back({!files, wavName, files ? std::move(files->wav) : Bytes{}});
        for (int k = 0; k < 3; ++k) {
            const std::string copy = spec.PicturesDir + "/" + lastPart(images[k]);
            if (files) {
                out.push_back({false, images[k], files->images[k]});
                out.push_back({false, copy, std::move(files->images[k]), images[k]});
            } else {
                out.push_back({true, copy, {}});
                out.push_back({false, images[k], emptyImages[k]});
            }
        }
        return out;
    };
    std::vector<std::string> writes;
    for (int l = 1, k = 0; l <= listCount; ++l)
        for (int s = 1; s <= slotCount; ++s) {
            const bool isFilled = std::size_t(k) < filled.size() && filled[std::size_t(k)].list == l &&
                                  filled[std::size_t(k)].slot == s;
            slotFiles none;
            for (const auto& c : slotChanges(l, s, isFilled ? &none : nullptr))
                if (!c.remove) writes.push_back(c.name);
            k += isFilled;
        }
    for (const auto& name : {spec.Names, idsPath(spec), spec.Stamp, spec.SkinStamp}) writes.push_back(name);

    // Started after the rendering, which goes on while the target looks ahead.
    auto run = t.startRun(writes);

    // A slot counts as done once its files are handed over; they are all in
    // place when the run finishes.
    int written = 0, done = 0;
    std::string names, ids;

    // An interrupt stops the write between two slots: the slots handed over
    // go in place, and the lists are made true to the folder: the new lines
    // of those slots, the old ones of the rest. When there are no old lists
    // to trust, finishing the write is the one way to that, and the user is
    // told so at once; a forced stop then empties the slots not reached, so
    // the lists name exactly the WAV files this write put there.
    bool finishing = false;
    auto stopBetweenSlots = [&]() -> std::optional<Error> {
        if (!interrupted() || (finishing && !stopForced())) return std::nullopt;
        if (done == 0) return Error{"interrupted"};
        if (auto st = run->finish(); !st) return st.error();
        run.reset();
        Result<slotLists> lists = finishing ? fail("finishing") : listsAfterStop(t, spec, {names, ids}, done);
        if (!lists && !stopForced()) {
            finishing = true;
            tellStop({"finishing the write: " + lists.error().message, true});
            run = t.startRun(writes);
            return std::nullopt;
        }
        exitHold hold;
        std::vector<change> last;
        if (!lists) {
            if (auto st = readEmpties(); !st) return st.error();
            for (int at = done; at < listCount * slotCount; ++at)
                for (auto& c : slotChanges(at / slotCount + 1, at % slotCount + 1, nullptr))
                    last.push_back(std::move(c));
            lists = slotLists{names, ids};
        }
        std::uint8_t raw[8];
        if (auto st = secureRandom(raw, sizeof raw); !st) return st.error();
        const Bytes stamp = textBytes(hexLower(raw, sizeof raw));
        for (auto& c : std::vector<change>{{false, spec.Names, textBytes(lists->names)},
                                           {false, idsPath(spec), textBytes(lists->ids)},
                                           {false, spec.Stamp, stamp},
                                           {false, spec.SkinStamp, stamp}})
            last.push_back(std::move(c));
        const bool emptied = last.size() > 4;
        if (auto st = t.apply(last); !st) return st.error();
        if (emptied)
            tellStop({fmt::format("stopped after {} of {} slots: the plugin folder holds the {} wavetables written "
                                  "so far, named in its lists; the slots after them are empty until the next write",
                                  done, listCount * slotCount, written),
                      false});
        return Error{"interrupted"};
    };

    std::size_t next = 0;
    for (int l = 1; l <= listCount; ++l) {
        for (int s = 1; s <= slotCount; ++s) {
            if (auto stop = stopBetweenSlots(); stop) return fail(*stop);
            std::vector<change> changes;
            if (next < filled.size() && filled[next].list == l && filled[next].slot == s) {
                const filledSlot& f = filled[next];
                auto files = ahead->take(next++);
                if (!files) {
                    // The slots before it still go in place.
                    if (auto st = run->finish(); !st) return fail(st.error());
                    return fail(files.error());
                }
                line(fmt::format("USER {} slot {}: {}", l, s, f.name));
                changes = slotChanges(l, s, &*files);
                names += slotID(l, s) + "\t" + f.name + "\n";
                ids += slotID(l, s) + "\t" + files->id + "\n";
                ++written;
            } else {
                changes = slotChanges(l, s, nullptr);
            }
            for (auto& c : changes)
                if (auto st = run->add(std::move(c)); !st) return fail(st.error());
            progress(double(++done) / double(listCount * slotCount));
        }
    }
    // The lists and then the stamps, in this order, after every slot's
    // files; the forced end after a second interrupt waits for them.
    exitHold hold;
    std::uint8_t raw[8];
    if (auto st = secureRandom(raw, sizeof raw); !st) return fail(st.error());
    const Bytes stamp = textBytes(hexLower(raw, sizeof raw));
    run->barrier();
    for (auto& c : std::vector<change>{{false, spec.Names, textBytes(names)}, {false, idsPath(spec), textBytes(ids)}})
        if (auto st = run->add(std::move(c)); !st) return fail(st.error());
    run->barrier();
    for (auto& c : std::vector<change>{{false, spec.Stamp, stamp}, {false, spec.SkinStamp, stamp}})
        if (auto st = run->add(std::move(c)); !st) return fail(st.error());
    if (auto st = run->finish(); !st) return fail(st.error());
    run.reset();

    // Failures are ignored; should the batch fail, each file is tried alone
    // so one that can't go keeps no other.
    std::vector<change> batch;
    for (int l = 1; l <= listCount; ++l)
        for (int s = 1; s <= slotCount; ++s) batch.push_back({true, fmt::format("User Wavetables/U{}-{:02d}.wav", l, s), {}});
    batch.push_back({true, "User Wavetables/names.txt", {}});
    if (!t.apply(batch))
        for (const auto& c : batch) (void)t.remove(c.name);
    return written;
}

}  // namespace

Result<int> writeAll(library& lib, target& t, const lineReporter& line, const progressReporter& progress) {
    return writeAll(lib, t, line, progress, std::max(1u, std::thread::hardware_concurrency()));
}

Result<int> writeAll(library& lib, target& t, const lineReporter& line, const progressReporter& progress,
                     unsigned renderThreads) {
    return writeTo(lib, [&t]() -> Result<target*> { return &t; }, false, line, progress, renderThreads);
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
