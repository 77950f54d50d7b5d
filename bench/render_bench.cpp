// SPDX-License-Identifier: GPL-3.0-or-later
// Times the renderers: one picture strip and one name button, with the
// built-in sizes (194 x 70 cells, 64 cells, supersample 4; 188 x 40 buttons).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <algorithm>
#include <thread>
#include <numbers>

#include "device/render/button.h"
#include "device/render/picture.h"
#include "device/slot_spec.h"

namespace {

// Repeats each drawing and keeps the smallest time, as other work on the machine can only lengthen
// a run. One table of 256 frames feeds the strip without a thread count, the strip on all cores
// and the single preview picture; the button needs only its text. The sizes of all results add up
// in sink, which keeps them in use and makes the exit code 1 if every one was empty.
zb::pictureSpec pictureDefaults() { return zb::defaultSpec().Picture; }

zb::buttonSpec buttonDefaults() { return zb::defaultSpec().Button; }

double cpuMs() {
    timespec ts{};
    // Counts the calling thread alone, so the strip drawn on several threads is printed with its
    // wall time only.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct timing {
    double wall = 1e300;  // best wall-clock time
    double cpu = 1e300;   // best processor time of this thread (steadier on a busy machine)
};

template <class F>
timing best(int runs, F&& f) {
    timing t;
    for (int i = 0; i < runs; i++) {
        auto t0 = std::chrono::steady_clock::now();
        const double c0 = cpuMs();
        f();
        const double c = cpuMs() - c0;
        std::chrono::duration<double, std::milli> d = std::chrono::steady_clock::now() - t0;
        // The two minima are kept apart and may come from different runs.
        t.wall = std::min(t.wall, d.count());
        t.cpu = std::min(t.cpu, c);
    }
    return t;
}

}  // namespace

int main() {
    // 256 frames of full-scale waves growing brighter: the heaviest table.
    std::vector<zb::frame> frames(256);
    for (int f = 0; f < 256; f++)
        for (int i = 0; i < zb::frameLen; i++) {
            const double ph = 2 * std::numbers::pi * i / zb::frameLen;
            // The inner sine bends the phase by f / 32 radians: none in frame 0, a plain sine, and
            // about 8 in frame 255. Both sines fit the frame in whole cycles, so its ends join.
            frames[f][i] = float(std::sin(ph + (f / 32.0) * std::sin(5 * ph)));
        }
    const auto p = pictureDefaults();
    const auto b = buttonDefaults();
    std::size_t sink = 0;
    const timing strip = best(7, [&] { sink += zb::renderStrip(p, frames).size(); });
    // hardware_concurrency may return 0 when the count is unknown.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const timing alone = best(7, [&] { sink += zb::renderStrip(p, frames, cores).size(); });
    const timing preview = best(7, [&] { sink += zb::renderStripAt(p, frames).size(); });
    const timing button = best(50, [&] { sink += zb::renderButton(b, "Folded Sine 042", true).size(); });
    std::printf("strip render (194 x 4480, 64 cells): %.1f ms (processor %.1f ms)\n", strip.wall, strip.cpu);
    std::printf("the same strip on %u threads, as a write drawing it alone: %.1f ms\n", cores, alone.wall);
    std::printf("preview picture (194 x 70): %.1f ms (processor %.1f ms)\n", preview.wall, preview.cpu);
    std::printf("button render (188 x 40): %.2f ms (processor %.2f ms)\n", button.wall, button.cpu);
    return sink == 0;
}
