// Prints what a user waits for when writing: one picture strip, one name
// button, rendering all 30 slots without any file access, the file access
// without any rendering, and a full write of 30 wavetables of 256 frames to a
// local folder, rendering on every core and on the writer's thread alone.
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

// A wavetable that morphs from a sine to a bright saw over its frames.
zb::table morph(int frames, int seed) {
    zb::table t;
    t.Frames.resize(std::size_t(frames));
    for (int f = 0; f < frames; ++f) {
        double mix = double(f) / std::max(1, frames - 1);
        for (int i = 0; i < zb::frameLen; ++i) {
            double ph = double(i) / zb::frameLen;
            double saw = 2 * ph - 1;
            double sine = std::sin(2 * M_PI * ph * (1 + seed % 3));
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

}  // namespace

int main() {
    char tmpl[] = "/tmp/zb-write-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const fs::path root = tmpl;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const zb::slotSpec spec = zb::defaultSpec();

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

    auto fullWrite = [&](unsigned threads) {
        zb::folderTarget t(plugin.string());
        auto n = zb::writeAll(*lib, t, [](const std::string&) {}, [](double) {}, threads);
        if (!n || *n != 30) std::abort();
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

    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
