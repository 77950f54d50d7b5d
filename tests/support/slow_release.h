// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A download page with one Gen 2 release, 1.4.2, of about 2 MB that doesn't
// compress, so it takes a moment to download (it trickles) and to unpack:
// what the tests of the console's progress line and of its interrupts watch.
#include <map>
#include <random>
#include <string>

#include "http-sim/http_sim.h"
#include "http-sim/release_zip.h"
#include "test_support.h"

namespace zbtest {

inline const std::string pluginFolderName = "ZOLT - VST - ZOLT Borva";

// Bytes that don't compress, so a zip is as large as its files.
inline std::string noise(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

// The release's files: the plugin's own and twenty samples of noise.
inline std::vector<ZipItem> slowReleaseItems() {
    auto items = releaseItems("1.4.2", "aarch64", "Release/" + pluginFolderName + "/");
    for (unsigned i = 0; i < 20; ++i)
        items.push_back({"Release/" + pluginFolderName + "/Samples/s" + std::to_string(i) + ".bin", noise(100000, i)});
    return items;
}

// Serves the release under /dl/, its body in `pieces` parts 50 ms apart.
inline void serveSlowRelease(HttpSim& web, const std::vector<ZipItem>& items, int pieces) {
    web.file("/dl/index.html", R"(<a href="ZOLT-Borva-1.4.2-Gen2.zip">2</a>)");
    TempDir d;
    makeZip(d / "r.zip", items);
    web.fileCopy("/dl/ZOLT-Borva-1.4.2-Gen2.zip", d / "r.zip");
    web.route("/dl/ZOLT-Borva-1.4.2-Gen2.zip",
              {{"mode", "trickle"}, {"pieces", pieces}, {"delay", 0.05}, {"file", "dl/ZOLT-Borva-1.4.2-Gen2.zip"}});
}

// The console's settings for a library and a temp folder in home, the
// release from web, a terminal that draws the line, and no window.
inline std::map<std::string, std::string> consoleEnv(const fs::path& home, const HttpSim& web) {
    return {{"ZOLT_BORVA_WM_DIR", (home / "lib").string()},
            {"ZOLT_BORVA_WM_DOWNLOAD", web.url("/dl/")},
            {"TMPDIR", (home / "tmp").string()},
            {"TERM", "xterm"},
            {"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""}};
}

}  // namespace zbtest
