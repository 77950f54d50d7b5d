// SPDX-License-Identifier: GPL-3.0-or-later
// Thirty thumbnails asked for at once, as the page asks, with a slot
// description at the edge of the program's limits. "whole" draws each at the
// size the description asks, all at once (as the window once did); "shown"
// draws them as the window does now: at the shown size, two at a time.
// Prints the time until the last one, the process's peak memory and the
// bytes of PNG the page gets. Run each mode in a process of its own:
//   thumbnail_bench whole WIDE|FINE ; thumbnail_bench shown WIDE|FINE
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <semaphore>
#include <thread>
#include <vector>

#include "device/render/picture.h"
#include "device/slot_spec.h"
#include "support/bench_support.h"

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "whole") != 0 && std::strcmp(argv[1], "shown") != 0)) {
        std::fprintf(stderr, "usage: thumbnail_bench whole|shown WIDE|FINE\n");
        return 2;
    }
    const bool whole = std::strcmp(argv[1], "whole") == 0;
    zb::pictureSpec p = zb::defaultSpec().Picture;
    if (std::strcmp(argv[2], "WIDE") == 0) {
        p.W = 4096, p.H = 1024, p.Frames = 2, p.Slices = 32, p.MeshPoints = 4096, p.Supersample = 1;
    } else {
        p.W = 128, p.H = 128, p.Frames = 16, p.Slices = 32, p.MeshPoints = 4096, p.Supersample = 16;
    }
    std::vector<std::vector<zb::frame>> tables(30);
    for (std::size_t k = 0; k < tables.size(); ++k) {
        tables[k].resize(256);
        for (std::size_t f = 0; f < 256; ++f)
            for (std::size_t i = 0; i < zb::frameLen; ++i)
                tables[k][f][i] = std::sin(float(i) * 0.003f * float(k + 1) + float(f) * 0.05f) * 0.8f;
    }
    std::counting_semaphore<> two(2);
    std::vector<std::size_t> bytes(tables.size());
    std::vector<std::thread> ts;
    auto t0 = std::chrono::steady_clock::now();
    for (std::size_t k = 0; k < tables.size(); ++k)
        ts.emplace_back([&, k] {
            if (whole) {
                bytes[k] = zb::renderStripAt(p, tables[k]).size();
                return;
            }
            two.acquire();
            bytes[k] = zb::renderThumbnail(p, tables[k], 78 * 3, 28 * 3).size();
            two.release();
        });
    for (auto& t : ts) t.join();
    const double s = zb::bench::since(t0);
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    std::size_t all = 0;
    for (auto b : bytes) all += b;
    std::printf("%s %s: %zu thumbnails in %.2f s, peak %.0f MB, %.1f MB of PNG\n", argv[1], argv[2], tables.size(), s,
                double(ru.ru_maxrss) / 1024.0, double(all) / 1e6);
    return 0;
}
