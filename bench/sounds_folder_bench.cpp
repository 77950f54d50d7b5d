// SPDX-License-Identifier: GPL-3.0-or-later
// A folder of 10,000 sound files in "Your sounds": the time from asking for
// the remembered folder (as the page does when it starts) to its first page,
// through the service's call, cold and again; and a file's frames and
// picture when it scrolls into view. Goal: the first page within 200 ms.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "desktop/app.h"
#include "support/bench_support.h"
#include "wav/wav.h"

namespace {

constexpr int files = 10000;

}  // namespace

int main() {
    auto dir = zb::bench::makeTempDir("/tmp/zb-sounds-bench-XXXXXX");
    if (dir.empty()) return 1;
    auto sounds = dir / "sounds";
    std::filesystem::create_directories(sounds);
    std::filesystem::create_directories(dir / "lib");
    zb::table t;
    t.Frames.resize(64);
    for (std::size_t f = 0; f < t.Frames.size(); ++f)
        for (std::size_t i = 0; i < zb::frameLen; ++i)
            t.Frames[f][i] = std::sin(float(i) * 0.003f + float(f) * 0.05f) * 0.8f;
    auto wav = zb::writeWav(t);
    for (int k = 0; k < files; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "sound %05d.wav", k);
        std::ofstream(sounds / name, std::ios::binary).write(reinterpret_cast<const char*>(wav.data()),
                                                             std::streamsize(wav.size()));
    }
    std::ofstream(dir / "lib" / "your-sounds.json") << zb::json{{"folder", sounds.string()}}.dump() << "\n";

    std::vector<double> first, again, info;
    std::size_t shown = 0;
    for (int run = 0; run < 5; ++run) {
        zb::App app(zb::openLibrary(dir / "lib"));
        auto t0 = std::chrono::steady_clock::now();
        auto page = app.call("Sounds", zb::json::array());
        first.push_back(zb::bench::since(t0) * 1e3);
        if (!page) return 1;
        shown = (*page)["items"].size();
        t0 = std::chrono::steady_clock::now();
        page = app.call("Sounds", zb::json::array());
        again.push_back(zb::bench::since(t0) * 1e3);
        if (!page) return 1;
        // The ids are the last listing's.
        std::string id = (*page)["items"][0]["id"];
        t0 = std::chrono::steady_clock::now();
        auto read = app.call("SoundInfo", zb::json::array({id}));
        if (!read || (*read)["frames"] != 64) return 1;
        info.push_back(zb::bench::since(t0) * 1e3);
    }
    std::printf("sounds: a folder of %d files of 64 frames, first page of %zu names\n", files, shown);
    std::printf("  first page from a new service: median %.1f ms, worst %.1f ms (goal 200 ms)\n",
                zb::bench::median(first), *std::max_element(first.begin(), first.end()));
    std::printf("  listed again: median %.1f ms\n", zb::bench::median(again));
    std::printf("  one file's frames and picture, read and drawn: median %.1f ms\n", zb::bench::median(info));
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
