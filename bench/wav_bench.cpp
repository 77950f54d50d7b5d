// SPDX-License-Identifier: GPL-3.0-or-later
// Prints readWav throughput on two typical files beside sox converting the
// same files to raw float, and writeWav + tableID throughput.
#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "wav/wav.h"

namespace fs = std::filesystem;
using clk = std::chrono::steady_clock;

namespace {

// Times readWav against sox on the same files, then writeWav and tableID on a table made in
// memory. For each file, main has sox generate it, loads it once and hands both readers to timeIt,
// whose median becomes megabytes per second. The sox figure includes starting a shell and a
// process and its file access, while readWav gets bytes already in memory.
int sh(const std::string& cmd) {
    int st = std::system(cmd.c_str());
    // A command ended by a signal has no exit code and counts as -1.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Median seconds of one call, over enough calls to fill about half a second.
template <class F>
double timeIt(F&& f) {
    std::vector<double> runs;
    auto deadline = clk::now() + std::chrono::milliseconds(500);
    // At least five runs, however slow: calls of 200 ms pass the deadline after three but go on to
    // five. Very quick calls stop at 10,000.
    while (runs.size() < 5 || (clk::now() < deadline && runs.size() < 10000)) {
        auto t0 = clk::now();
        f();
        runs.push_back(std::chrono::duration<double>(clk::now() - t0).count());
    }
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/zb-wav-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    fs::path dir = tmpl;
    struct File {
        const char* what;
        std::string soxArgs;
    };
    // The braces in the arguments take the file's path. 524288 samples are 256 frames of 2048;
    // 600,000 is no whole number of such frames.
    const std::vector<File> files = {
        {"256-frame stereo 24-bit", "-c 2 -b 24 -e signed-integer {} synth 524288s sine 220"},
        {"600,000-sample mono float", "-c 1 -b 32 -e floating-point {} synth 600000s sine 220"},
    };
    fmt::print("{:<28} {:>10} {:>14} {:>14} {:>8}\n", "file", "size", "readWav MB/s", "sox MB/s", "ratio");
    for (const auto& f : files) {
        fs::path wav = dir / "in.wav";
        // The format string is put together at run time, so fmt::runtime is needed to get past
        // fmt's compile-time check.
        std::string gen = fmt::format(fmt::runtime("sox -D -r 44100 -n " + f.soxArgs), wav.string());
        if (sh(gen) != 0) {
            fmt::print(stderr, "sox failed: {}\n", gen);
            return 1;
        }
        auto bytes = zb::readFile(wav);
        if (!bytes) return 1;
        double mb = double(bytes->size()) / 1e6;
        double ours = timeIt([&] {
            auto t = zb::readWav(*bytes);
            if (!t) std::abort();
        });
        std::string conv = fmt::format("sox -D {} -t f32 {} remix - 2>/dev/null", wav.string(), (dir / "out.raw").string());
        double sox = timeIt([&] { sh(conv); });
        // The ratio is sox's time over readWav's, so 2.0x means readWav took half as long.
        fmt::print("{:<28} {:>7.2f} MB {:>14.0f} {:>14.0f} {:>7.1f}x\n", f.what, mb, mb / ours, mb / sox, sox / ours);
    }

    zb::table t;
    t.Frames.resize(256);
    // The values repeat every 977 samples, which does not divide 2048, so neighbouring frames
    // differ: frame 1 starts at 2048 % 977 = 94.
    for (std::size_t i = 0; i < 256; ++i)
        for (int j = 0; j < zb::frameLen; ++j) t.Frames[i][j] = float((i * 2048 + j) % 977) / 977.0f;
    // 44 bytes plus 8192 for each frame make 2,097,196 bytes, about 2.1 MB.
    double mb = (44 + 256 * 8192) / 1e6;
    double w = timeIt([&] { (void)zb::writeWav(t); });
    // Written once outside the timing, so that the next figure is tableID's alone.
    auto out = zb::writeWav(t);
    double id = timeIt([&] { (void)zb::tableID(out); });
    double both = timeIt([&] { (void)zb::tableID(zb::writeWav(t)); });
    fmt::print("writeWav 256 frames: {:.0f} MB/s; tableID: {:.0f} MB/s; both: {:.0f} MB/s ({:.2f} ms)\n", mb / w,
               mb / id, mb / both, both * 1e3);
    fs::remove_all(dir);
}
