// SPDX-License-Identifier: GPL-3.0-or-later
// Prints what a user waits for when writing: one picture strip, one name
// button, rendering all 30 slots without any file access, the file access
// without any rendering, and a full write of 30 wavetables of 256 frames to a
// local folder, rendering on every core and on the writer's thread alone.
// Then, in the same run, the drawing cache beside a full write to an empty
// folder without it: the first write filling it, a write of the unchanged
// library, and writes after renaming one wavetable and after replacing one.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "device/drawing_cache.h"
#include "device/folder_target.h"
#include "device/render/button.h"
#include "device/render/picture.h"
#include "device/render_ahead.h"
#include "device/slot_spec.h"
#include "device/writer.h"
#include "library/library.h"
#include "platform/files.h"
#include "wav/wav.h"

namespace fs = std::filesystem;
using clk = std::chrono::steady_clock;

namespace {

template <class F>
double seconds(F&& f) {
    auto t0 = clk::now();
    f();
    return std::chrono::duration<double>(clk::now() - t0).count();
}

// Median of n runs.
template <class F>
double median(int n, F&& f) {
    std::vector<double> runs;
    for (int i = 0; i < n; ++i) runs.push_back(seconds(f));
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

// A wavetable that morphs from a sine to a bright saw over its frames; the
// seed's phase makes every table its own, so no write finds one drawn already.
zb::table morph(int frames, int seed) {
    zb::table t;
    t.Frames.resize(std::size_t(frames));
    for (int f = 0; f < frames; ++f) {
        double mix = double(f) / std::max(1, frames - 1);
        for (int i = 0; i < zb::frameLen; ++i) {
            double ph = double(i) / zb::frameLen;
            double saw = 2 * ph - 1;
            double sine = std::sin(2 * M_PI * ph * (1 + seed % 3) + 0.1 * seed);
            t.Frames[std::size_t(f)][std::size_t(i)] = float((1 - mix) * sine + mix * saw) * 0.9f;
        }
    }
    return t;
}

fs::path makePlugin(const fs::path& root) {
    fs::path plugin = root / "VST2 Plugins" / "ZOLT - VST - ZOLT Borva";
    fs::create_directories(plugin / "Plugin Skins");
    auto put = [](const fs::path& p, const std::string& s) { (void)zb::replaceFile(p, s.data(), s.size()); };
    put(plugin / "plugin.json", R"({"name": "ZOLT Borva"})");
    put(plugin / "Plugin Skins" / "user_slots.json", zb::defaultSpecText);
    for (const char* n : {"user_wt_empty.png", "user_name_empty_off.png", "user_name_empty_on.png"})
        put(plugin / "Plugin Skins" / n, n);
    return plugin;
}

// Each goal's figure as a share of a full write to an empty folder without
// the cache, run by run (this machine's speed drifts between runs more than
// between the parts of one), with the median of the runs.
void cacheFigures(const fs::path& root, zb::library& lib, unsigned cores) {
    const fs::path cache = root / "library" / "cache";
    auto fresh = [&] {
        std::error_code ec;
        fs::remove_all(root / "VST2 Plugins", ec);
        (void)makePlugin(root);
    };
    auto write = [&] {
        zb::folderTarget t((root / "VST2 Plugins" / "ZOLT - VST - ZOLT Borva").string());
        auto n = zb::writeAll(lib, t, [](const std::string&) {}, [](double) {}, cores);
        if (!n || *n != 30) {
            fmt::print(stderr, "write: {}\n", n ? fmt::format("{} wavetables", *n) : n.error().message);
            std::abort();
        }
    };
    const int runs = 5;
    std::vector<double> full, first, again, renamed, replaced, fill;
    for (int i = 0; i < runs; ++i) {
        auto plain = [&] {
            ::setenv(zb::drawingCacheSetting, "0", 1);
            fresh();
            full.push_back(seconds(write));
        };
        // Every other run the other way round, so neither gains from
        // going second.
        if (i % 2 == 0) plain();
        ::setenv(zb::drawingCacheSetting, "256", 1);
        std::error_code ec;
        fs::remove_all(cache, ec);
        fresh();
        first.push_back(seconds(write));
        if (i % 2 == 1) {
            plain();
            ::setenv(zb::drawingCacheSetting, "256", 1);
            (void)seconds(write);
        }
        again.push_back(seconds(write));

        if (!lib.rename(0, 0, fmt::format("Renamed {}", i + 1))) std::abort();
        renamed.push_back(seconds(write));

        // A new wavetable in the first slot, the others where they were.
        if (!lib.remove(0, 0)) std::abort();
        if (!lib.add(0, fmt::format("Replaced {}.wav", i + 1), zb::writeWav(morph(zb::frameLimit, 100 + i))))
            std::abort();
        if (!lib.move(0, 9, 0, 0)) std::abort();
        replaced.push_back(seconds(write));

        // What filling alone costs: the cache's writes of a whole library.
        std::vector<zb::Bytes> strips;
        const zb::slotSpec spec = zb::defaultSpec();
        auto strip = zb::renderStrip(spec.Picture, morph(zb::frameLimit, 0).Frames);
        auto off = zb::renderButton(spec.Button, "Morph 01", false), on = zb::renderButton(spec.Button, "Morph 01", true);
        fs::remove_all(root / "fill", ec);
        zb::drawingCache c(root / "fill", std::uint64_t(256) << 20);
        fill.push_back(seconds([&] {
            for (int k = 0; k < 30; ++k) {
                zb::Sha256 d{};
                d[0] = std::uint8_t(k);
                c.keep(zb::stripKey(spec.Picture, d), {strip});
                c.keep(zb::buttonsKey(spec.Button, fmt::format("Morph {:02d}", k)), {off, on});
            }
            c.trim();
        }));
    }
    auto med = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    auto share = [&](const std::vector<double>& v) {
        std::vector<double> r;
        for (std::size_t i = 0; i < v.size(); ++i) r.push_back(v[i] / full[i]);
        return 100 * med(r);
    };
    ::unsetenv(zb::drawingCacheSetting);
    fmt::print("drawing cache, 30 x 256 frames to a local folder, {} rendering threads, median of {} runs:\n", cores,
               runs);
    fmt::print("full write to an empty folder, no cache:          {:.2f} s\n", med(full));
    fmt::print("first write, nothing cached, filling it:          {:.2f} s, {:.1f} % of full (goal: at most 105 %)\n",
               med(first), share(first));
    fmt::print("filling alone, 30 strips and 60 buttons kept:     {:.3f} s, {:.1f} % of full (goal: at most 5 %)\n",
               med(fill), share(fill));
    fmt::print("the same library again:                           {:.3f} s, {:.1f} % of full (goal: at most 10 %)\n",
               med(again), share(again));
    fmt::print("after renaming one:                               {:.3f} s, {:.1f} % of full (goal: at most 15 %)\n",
               med(renamed), share(renamed));
    fmt::print("after replacing one:                              {:.3f} s, {:.1f} % of full (goal: at most 15 %)\n",
               med(replaced), share(replaced));
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/zb-write-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const fs::path root = tmpl;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const zb::slotSpec spec = zb::defaultSpec();

    // The figures before the cache are those of a write without it.
    ::setenv(zb::drawingCacheSetting, "0", 1);
    auto lib = zb::openLibrary(root / "library");
    std::vector<zb::devTable> slots;
    for (int k = 0; k < 30; ++k)
        slots.push_back(zb::devTable{k / 10, k % 10, fmt::format("Morph {:02d}", k + 1), morph(zb::frameLimit, k)});
    if (!lib->fromDevice(slots)) return 1;
    const fs::path plugin = makePlugin(root);

    const zb::table& one = slots[0].Table;
    double strip = median(5, [&] { (void)zb::renderStrip(spec.Picture, one.Frames); });
    double button = median(21, [&] { (void)zb::renderButton(spec.Button, "Morph 01", true); });
    fmt::print("one strip, 64 cells of 194 x 70 from 256 frames: {:.1f} ms\n", strip * 1e3);
    fmt::print("one name button, 188 x 40:                        {:.2f} ms\n", button * 1e3);

    // Rendering alone: the same work as a write's renders (strip, two
    // buttons, WAV bytes and id), no files touched.
    auto renderAll = [&](unsigned threads) {
        zb::renderAhead<std::size_t> ahead(slots.size(), threads, 2 * std::size_t(threads), [&](std::size_t k) {
            auto s = zb::renderStrip(spec.Picture, slots[k].Table.Frames);
            auto off = zb::renderButton(spec.Button, slots[k].Name, false);
            auto on = zb::renderButton(spec.Button, slots[k].Name, true);
            auto wav = zb::writeWav(slots[k].Table);
            return s.size() + off.size() + on.size() + zb::tableID(wav).size();
        });
        for (std::size_t k = 0; k < slots.size(); ++k) (void)ahead.take(k);
    };
    double renderOne = median(3, [&] { renderAll(0); });
    double renderCores = median(3, [&] { renderAll(cores); });

    // File access alone: the bytes of a write put through the same target.
    zb::folderTarget io(plugin.string());
    std::vector<zb::Bytes> wavs, pics;
    for (auto& s : slots) {
        wavs.push_back(zb::writeWav(s.Table));
        pics.push_back(zb::renderStrip(spec.Picture, s.Table.Frames));
    }
    zb::Bytes btn = zb::renderButton(spec.Button, "Morph 01", false);
    double ioOnly = median(3, [&] {
        for (std::size_t k = 0; k < slots.size(); ++k) {
            std::string id = fmt::format("U{}-{:02d}", k / 10 + 1, k % 10 + 1);
            (void)io.write("../ZOLT Wavetables/" + id + ".wav", wavs[k]);
            (void)io.write("../ZOLT Wavetables/Pictures/user_wt_" + id + ".png", pics[k]);
            (void)io.write("Plugin Skins/user_wt_" + id + ".png", pics[k]);
            for (const char* look : {"off", "on"}) {
                (void)io.write(fmt::format("../ZOLT Wavetables/Pictures/user_name_{}_{}.png", id, look), btn);
                (void)io.write(fmt::format("Plugin Skins/user_name_{}_{}.png", id, look), btn);
            }
        }
    });
    // Its hold on the plugin folder would keep the writes below out.
    io.close();

    auto fullWrite = [&](unsigned threads) {
        zb::folderTarget t(plugin.string());
        auto n = zb::writeAll(*lib, t, [](const std::string&) {}, [](double) {}, threads);
        if (!n || *n != 30) {
            fmt::print(stderr, "write: {}\n", n ? fmt::format("{} wavetables", *n) : n.error().message);
            std::abort();
        }
    };
    double writeCores = median(3, [&] { fullWrite(cores); });
    double writeOneThread = median(3, [&] { fullWrite(1); });
    double writeInline = median(3, [&] { fullWrite(0); });

    fmt::print("rendering alone, 30 slots, 1 thread:              {:.2f} s\n", renderOne);
    fmt::print("rendering alone, 30 slots, {} threads:             {:.2f} s\n", cores, renderCores);
    fmt::print("file access alone, 30 slots (7 files each):       {:.2f} s\n", ioOnly);
    fmt::print("full write, 30 x 256 frames, {} rendering threads: {:.2f} s\n", cores, writeCores);
    fmt::print("full write, 1 rendering thread beside the writes: {:.2f} s\n", writeOneThread);
    fmt::print("full write, all on one thread:                    {:.2f} s\n", writeInline);
    fmt::print("speed-up over one thread: {:.2f}x; over rendering alone on {} threads: {:.2f}x\n",
               writeInline / writeCores, cores, writeCores / renderCores);

    cacheFigures(root, *lib, cores);

    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
