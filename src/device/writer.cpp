#include "device/writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "common/crypto.h"
#include "device/render/button.h"
#include "device/render/picture.h"
#include "common/quote.h"
#include "device/lists_after_stop.h"
#include "device/render_ahead.h"
#include "device/resolve.h"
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

// Slot files are sent in batches of about this many bytes: few round trips
// over SSH, and a bounded amount held beside the pictures rendered ahead.
constexpr std::size_t batchBytes = std::size_t(4) << 20;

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

}  // namespace

Result<int> writeAll(library& lib, target& t, const lineReporter& line, const progressReporter& progress) {
    return writeAll(lib, t, line, progress, std::max(1u, std::thread::hardware_concurrency()));
}

Result<int> writeAll(library& lib, target& t, const lineReporter& line, const progressReporter& progress,
                     unsigned renderThreads) {
    auto specRead = readSpec(t);
    if (!specRead) return fail(specRead.error());
    const slotSpec spec = std::move(*specRead);
    const listSet lists = lib.snapshot().Lists;
    if (spec.Lists < listCount || spec.Slots < slotCount)
        return fail(fmt::format("this ZOLT Borva has {} lists of {} slots; the app fills {} of {}", spec.Lists,
                                spec.Slots, listCount, slotCount));

    if (auto st = checkPaths(t, spec); !st) return fail(st.error());

    std::vector<filledSlot> filled;
    for (int l = 1; l <= listCount; ++l)
        for (int s = 1; s <= slotCount; ++s)
            if (const auto& e = lists[std::size_t(l - 1)][std::size_t(s - 1)])
                filled.push_back({l, s, *e, writtenName(e->Name)});

    // The plugin's empty images, read once before anything is written.
    const std::string empties[3] = {spec.Picture.Empty, spec.Button.Empty[0], spec.Button.Empty[1]};
    Bytes emptyImages[3];
    if (filled.size() < std::size_t(listCount * slotCount))
        for (int k = 0; k < 3; ++k) {
            auto img = t.read(empties[k], imageFileMax);
            if (!img) return fail(img.error());
            emptyImages[k] = std::move(*img);
        }

    // Two jobs per thread keep every thread busy while the writes catch up;
    // a finished slot's files are a few MB, so that bounds the memory too.
    renderAhead<Result<slotFiles>> ahead(filled.size(), renderThreads, 2 * std::size_t(renderThreads),
                                         [&](std::size_t k) { return render(lib, spec, filled[k]); });

    // Slot files wait in a batch; a slot counts as written, and its progress
    // is reported, once its batch is in place.
    std::vector<change> batch;
    std::size_t batchSize = 0;
    int written = 0, done = 0, batchFilled = 0, batchSlots = 0;
    std::string names, ids;
    slotLists applied;  // the lines of the slots in place
    auto queue = [&](change c) {
        // A later change of the same file wins, as it would one by one.
        std::erase_if(batch, [&](const change& old) { return old.name == c.name; });
        batchSize += c.content.size();
        batch.push_back(std::move(c));
    };
    auto flush = [&]() -> Status {
        // By folder, so a target that groups its work has long runs.
        std::stable_sort(batch.begin(), batch.end(), [](const change& a, const change& b) {
            return std::pair(slashDir(a.name), a.remove) < std::pair(slashDir(b.name), b.remove);
        });
        if (auto st = t.apply(batch); !st) return st;
        applied = {names, ids};
        written += std::exchange(batchFilled, 0);
        for (; batchSlots > 0; --batchSlots) progress(double(++done) / double(listCount * slotCount));
        batch.clear();
        batchSize = 0;
        return {};
    };

    // An interrupt stops the write between two slots, dropping the slots of
    // the batch not yet sent. The lists are then made true to the folder:
    // the new lines of the slots in place, the old ones of the rest. When the
    // old lists can't be trusted, finishing the write is the one way to that.
    bool finishing = false;
    auto stopBetweenSlots = [&]() -> std::optional<Error> {
        if (finishing || !interrupted()) return std::nullopt;
        if (done == 0) return Error{"interrupted"};
        auto lists = listsAfterStop(t, spec, applied, done);
        if (!lists) {
            finishing = true;
            return std::nullopt;
        }
        exitHold hold;
        std::uint8_t raw[8];
        if (auto st = secureRandom(raw, sizeof raw); !st) return st.error();
        const Bytes stamp = textBytes(hexLower(raw, sizeof raw));
        const change last[] = {{false, spec.Names, textBytes(lists->names)},
                               {false, idsPath(spec), textBytes(lists->ids)},
                               {false, spec.Stamp, stamp},
                               {false, spec.SkinStamp, stamp}};
        if (auto st = t.apply(last); !st) return st.error();
        return Error{"interrupted"};
    };

    std::size_t next = 0;
    for (int l = 1; l <= listCount; ++l) {
        for (int s = 1; s <= slotCount; ++s) {
            if (auto stop = stopBetweenSlots(); stop) return fail(*stop);
            const std::string id = slotID(l, s);
            const std::string images[3] = {slotPath(spec.Picture.File, l, s), slotPath(spec.Button.Files[0], l, s),
                                           slotPath(spec.Button.Files[1], l, s)};
            const std::string wavName = slotPath(spec.Wav, l, s);

            if (next < filled.size() && filled[next].list == l && filled[next].slot == s) {
                const filledSlot& f = filled[next];
                auto files = ahead.take(next++);
                if (!files) {
                    // The slots before it still go in place.
                    if (auto st = flush(); !st) return fail(st.error());
                    return fail(files.error());
                }
                line(fmt::format("USER {} slot {}: {}", l, s, f.name));
                queue({false, wavName, std::move(files->wav)});
                for (int k = 0; k < 3; ++k) {
                    queue({false, spec.PicturesDir + "/" + lastPart(images[k]), files->images[k]});
                    queue({false, images[k], std::move(files->images[k])});
                }
                names += id + "\t" + f.name + "\n";
                ids += id + "\t" + files->id + "\n";
                ++batchFilled;
            } else {
                queue({true, wavName, {}});
                for (int k = 0; k < 3; ++k) {
                    queue({true, spec.PicturesDir + "/" + lastPart(images[k]), {}});
                    queue({false, images[k], emptyImages[k]});
                }
            }
            ++batchSlots;
            if (batchSize >= batchBytes)
                if (auto st = flush(); !st) return fail(st.error());
        }
    }
    if (auto st = flush(); !st) return fail(st.error());

    // The lists and then the stamps, in this order, after every slot's
    // files; the forced end after a second interrupt waits for them.
    exitHold hold;
    std::uint8_t raw[8];
    if (auto st = secureRandom(raw, sizeof raw); !st) return fail(st.error());
    const Bytes stamp = textBytes(hexLower(raw, sizeof raw));
    batch = {{false, spec.Names, textBytes(names)},
             {false, idsPath(spec), textBytes(ids)},
             {false, spec.Stamp, stamp},
             {false, spec.SkinStamp, stamp}};
    if (auto st = t.apply(batch); !st) return fail(st.error());

    // Failures are ignored; should the batch fail, each file is tried alone
    // so one that can't go keeps no other.
    batch.clear();
    for (int l = 1; l <= listCount; ++l)
        for (int s = 1; s <= slotCount; ++s) batch.push_back({true, fmt::format("User Wavetables/U{}-{:02d}.wav", l, s), {}});
    batch.push_back({true, "User Wavetables/names.txt", {}});
    if (!t.apply(batch))
        for (const auto& c : batch) (void)t.remove(c.name);
    return written;
}

}  // namespace zb
