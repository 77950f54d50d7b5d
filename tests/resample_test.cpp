// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "wav/resample.h"

using namespace zb;

namespace {

struct Harmonic {
    std::size_t number;
    double amplitude, phase;
};

// One period of a sum of harmonics, sampled at n points.
std::vector<double> period(std::size_t n, const std::vector<Harmonic>& hs) {
    std::vector<double> v(n, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        for (const auto& h : hs)
            v[i] += h.amplitude * std::cos(2 * std::numbers::pi * double(h.number) * double(i) / double(n) + h.phase);
    return v;
}

// Harmonics 0 to top with amplitudes and phases that vary.
std::vector<Harmonic> rich(std::size_t top) {
    std::vector<Harmonic> hs;
    for (std::size_t k = 0; k <= top; ++k) hs.push_back({k, 0.5 / double(1 + k % 7), 0.37 * double(k)});
    return hs;
}

template <class A, class B>
double worst(const A& a, const B& b) {
    double w = 0;
    for (std::size_t i = 0; i < a.size(); ++i) w = std::max(w, std::abs(double(a[i]) - double(b[i])));
    return w;
}

}  // namespace

TEST(Resample, BandLimitedRoundTripThroughTheFrameLength) {
    // Every harmonic a 1024-sample frame can hold, its Nyquist one too (whose
    // sine part those samples can't show, so only its cosine is put in).
    auto hs = rich(511);
    hs.push_back({512, 0.3, 0});
    auto in = period(1024, hs);

    frame up = resampleFrame(std::span<const double>(in));
    EXPECT_LT(worst(up, period(2048, hs)), 1e-5) << "the frame is not the same wave at 2048 samples";

    std::vector<double> up64(up.begin(), up.end()), back(1024);
    periodResampler down(frameLen, 1024);
    down.run(up64, back);
    EXPECT_LT(worst(back, in), 1e-5);

    // The float path gives the same frame, but for the rounding of its input.
    std::vector<float> inF(in.begin(), in.end());
    double peak = 0;
    for (double x : in) peak = std::max(peak, std::abs(x));
    EXPECT_LT(worst(resampleFrame(std::span<const float>(inF)), up), 1e-6 * peak);
}

TEST(Resample, AnyLengthKeepsTheHarmonicsBelowTheLowerNyquist) {
    struct Case {
        std::size_t length;
        std::vector<Harmonic> in;    // the period at its own length
        std::vector<Harmonic> kept;  // what the 2048-sample frame holds
    };
    const std::vector<Case> cases = {
        {16, rich(7), rich(7)},
        {100, rich(49), rich(49)},
        {1001, rich(500), rich(500)},  // odd: no Nyquist bin
        {2048, rich(1023), rich(1023)},
        {4096, {{3, 1, 0.2}, {1500, 0.5, 1}, {2047, 0.25, 0}}, {{3, 1, 0.2}}},
        {65536, {{1, 1, 0}, {1023, 0.5, 0.5}, {1025, 0.5, 0}, {30000, 1, 0}}, {{1, 1, 0}, {1023, 0.5, 0.5}}},
        // A harmonic at the frame's own Nyquist keeps its cosine part.
        {4096, {{1024, 1, std::numbers::pi / 3}}, {{1024, 0.5, 0}}},
    };
    for (const auto& c : cases) {
        auto f = resampleFrame(std::span<const double>(period(c.length, c.in)));
        EXPECT_LT(worst(f, period(frameLen, c.kept)), 1e-5) << c.length << " samples";
    }
}

TEST(Resample, ResamplersRunSideBySide) {
    // Plans are made and dropped under one lock while others run theirs.
    auto in = period(1024, rich(100));
    auto want = period(frameLen, rich(100));
    std::vector<std::thread> threads;
    std::vector<double> worsts(4, 1);
    for (std::size_t t = 0; t < worsts.size(); ++t)
        threads.emplace_back([&, t] {
            double w = 0;
            for (int i = 0; i < 50; ++i) w = std::max(w, worst(resampleFrame(std::span<const double>(in)), want));
            worsts[t] = w;
        });
    for (auto& t : threads) t.join();
    for (double w : worsts) EXPECT_LT(w, 1e-5);
}
