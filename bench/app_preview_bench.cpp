// SPDX-License-Identifier: GPL-3.0-or-later
// Thumbnails as the page asks for them: 30 tables of 256 frames, each asked
// for through the service's call("Preview") on a thread of its own, all at
// once. Prints the time until the last answer, cold (drawn) and cached.
// Goals: all 30 within 1 s cold; a cached one within 5 ms.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "desktop/app.h"
#include "support/bench_support.h"
#include "wav/wav.h"

namespace {

constexpr int tables = 30;

zb::Bytes wavOf(int seed) {
    zb::table t;
    t.Frames.resize(256);
    for (std::size_t f = 0; f < t.Frames.size(); ++f)
        for (std::size_t i = 0; i < zb::frameLen; ++i)
            t.Frames[f][i] = std::sin(float(i) * 0.003f * float(seed + 1) + float(f) * 0.05f) * 0.8f;
    return zb::writeWav(t);
}

// Milliseconds until the last of the calls, one thread each, has answered.
double allAtOnce(zb::App& app, const std::vector<std::string>& ids, std::size_t& empty) {
    std::vector<std::thread> ts;
    std::vector<std::size_t> sizes(ids.size());
    auto t0 = std::chrono::steady_clock::now();
    for (std::size_t k = 0; k < ids.size(); ++k)
        ts.emplace_back([&, k] {
            auto r = app.call("Preview", zb::json::array({ids[k]}));
            sizes[k] = r ? r->get<std::string>().size() : 0;
        });
    for (auto& t : ts) t.join();
    double ms = zb::bench::since(t0) * 1e3;
    empty = std::size_t(std::count(sizes.begin(), sizes.end(), std::size_t(0)));
    return ms;
}

}  // namespace

int main() {
    auto dir = zb::bench::makeTempDir("/tmp/zb-preview-bench-XXXXXX");
    if (dir.empty()) return 1;
    std::vector<std::string> ids;
    {
        auto lib = zb::openLibrary(dir);
        for (int k = 0; k < tables; ++k) {
            auto e = lib->add(k / 10, "table " + std::to_string(k) + ".wav", wavOf(k));
            if (!e) {
                std::fprintf(stderr, "add: %s\n", e.error().message.c_str());
                return 1;
            }
            ids.push_back(e->ID);
        }
    }

    std::vector<double> cold, coldCpu, cached, single;
    std::size_t empty = 0, emptyAll = 0;
    for (int run = 0; run < 3; ++run) {
        // A new service has an empty cache, as after a start or a connect.
        zb::App app(zb::openLibrary(dir));
        double c0 = zb::bench::cpuSeconds();
        cold.push_back(allAtOnce(app, ids, empty));
        coldCpu.push_back((zb::bench::cpuSeconds() - c0) * 1e3);
        emptyAll += empty;
        cached.push_back(allAtOnce(app, ids, empty));
        emptyAll += empty;
        for (const auto& id : ids) {
            auto t0 = std::chrono::steady_clock::now();
            (void)app.call("Preview", zb::json::array({id}));
            single.push_back(zb::bench::since(t0) * 1e3);
        }
    }
    std::printf("preview: %d tables of 256 frames, %u cores\n", tables, std::thread::hardware_concurrency());
    std::printf("  cold, 30 threads at once, until the last answer: median %.0f ms, best %.0f ms (goal 1000 ms)\n",
                zb::bench::median(cold), *std::min_element(cold.begin(), cold.end()));
    // On a machine shared with other work the wall time says little alone.
    double cpu = zb::bench::median(coldCpu);
    std::printf("  cold: %.0f ms of processor time in all, %.1f ms per thumbnail; on %u idle cores about %.0f ms\n", cpu,
                cpu / tables, std::thread::hardware_concurrency(), cpu / std::max(1u, std::thread::hardware_concurrency()));
    std::printf("  cached, 30 threads at once, until the last answer: median %.2f ms\n", zb::bench::median(cached));
    std::printf("  cached, one call: median %.3f ms, worst %.3f ms (goal 5 ms)\n", zb::bench::median(single),
                *std::max_element(single.begin(), single.end()));
    if (emptyAll) std::printf("  %zu empty answers: the figures are not valid\n", emptyAll);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return emptyAll ? 1 : 0;
}
