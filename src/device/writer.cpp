#include "device/writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <thread>

#include "common/crypto.h"
#include "device/render/button.h"
#include "device/render/picture.h"
#include "device/render_ahead.h"
#include "device/slot_name.h"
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

    std::vector<filledSlot> filled;
    for (int l = 1; l <= listCount; ++l)
        for (int s = 1; s <= slotCount; ++s)
            if (const auto& e = lists[std::size_t(l - 1)][std::size_t(s - 1)])
                filled.push_back({l, s, *e, writtenName(e->Name)});

    // Two jobs per thread keep every thread busy while the writes catch up;
    // a finished slot's files are a few MB, so that bounds the memory too.
    renderAhead<Result<slotFiles>> ahead(filled.size(), renderThreads, 2 * std::size_t(renderThreads),
                                         [&](std::size_t k) { return render(lib, spec, filled[k]); });

    std::string names, ids;
    int written = 0, done = 0;
    std::size_t next = 0;
    for (int l = 1; l <= listCount; ++l) {
        for (int s = 1; s <= slotCount; ++s) {
            const std::string id = slotID(l, s);
            const std::string images[3] = {slotPath(spec.Picture.File, l, s), slotPath(spec.Button.Files[0], l, s),
                                           slotPath(spec.Button.Files[1], l, s)};
            const std::string empties[3] = {spec.Picture.Empty, spec.Button.Empty[0], spec.Button.Empty[1]};
            const std::string wavName = slotPath(spec.Wav, l, s);

            if (next < filled.size() && filled[next].list == l && filled[next].slot == s) {
                const filledSlot& f = filled[next];
                auto files = ahead.take(next++);
                if (!files) return fail(files.error());
                line(fmt::format("USER {} slot {}: {}", l, s, f.name));
                if (auto st = t.write(wavName, files->wav); !st) return fail(st.error());
                for (int k = 0; k < 3; ++k) {
                    if (auto st = t.write(spec.PicturesDir + "/" + lastPart(images[k]), files->images[k]); !st)
                        return fail(st.error());
                    if (auto st = t.write(images[k], files->images[k]); !st) return fail(st.error());
                }
                names += id + "\t" + f.name + "\n";
                ids += id + "\t" + files->id + "\n";
                ++written;
            } else {
                if (auto st = t.remove(wavName); !st) return fail(st.error());
                for (int k = 0; k < 3; ++k) {
                    if (auto st = t.remove(spec.PicturesDir + "/" + lastPart(images[k])); !st)
                        return fail(st.error());
                    if (auto st = t.copyFile(empties[k], images[k]); !st) return fail(st.error());
                }
            }
            ++done;
            progress(double(done) / double(listCount * slotCount));
        }
    }

    if (auto st = t.write(spec.Names, textBytes(names)); !st) return fail(st.error());
    if (auto st = t.write(idsPath(spec), textBytes(ids)); !st) return fail(st.error());

    std::uint8_t raw[8];
    if (auto st = secureRandom(raw, sizeof raw); !st) return fail(st.error());
    const Bytes stamp = textBytes(hexLower(raw, sizeof raw));
    if (auto st = t.write(spec.Stamp, stamp); !st) return fail(st.error());
    if (auto st = t.write(spec.SkinStamp, stamp); !st) return fail(st.error());

    for (int l = 1; l <= listCount; ++l)
        for (int s = 1; s <= slotCount; ++s) (void)t.remove(fmt::format("User Wavetables/U{}-{:02d}.wav", l, s));
    (void)t.remove("User Wavetables/names.txt");
    return written;
}

}  // namespace zb
