// SPDX-License-Identifier: GPL-3.0-or-later
// Prints how exactly a recording becomes a wavetable, on synthetic tones
// whose truth is known: 16 harmonics whose levels change over 2 s, with
// +-30 cents of vibrato at 5 Hz. Per case: the worst harmonic level error
// (harmonics above -40 dB, relative to the fundamental at the frame's
// time), the worst energy outside the harmonics, whether the frames' times
// increase; then the time to import a 60 s recording from its WAV bytes.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <numbers>
#include <vector>

#include "wav/recording.h"
#include "wav/wav.h"

namespace {

using clk = std::chrono::steady_clock;
constexpr double pi = std::numbers::pi;
constexpr int harmonicCount = 16;

// The tone's truth: harmonic k's level in dB at time t (seconds).
double levelDb(int k, double t) { return -2.5 * (k - 1) + 6 * std::sin(2 * pi * t / 2.0 + 0.7 * k); }

double pitchAt(double f0, double t) { return f0 * std::exp2(30.0 / 1200.0 * std::sin(2 * pi * 5 * t)); }

std::vector<float> tone(double f0, double rate, double seconds) {
    auto n = std::size_t(seconds * rate);
    std::vector<float> out(n);
    double phase = 0;
    for (std::size_t i = 0; i < n; ++i) {
        double t = double(i) / rate;
        double v = 0;
        for (int k = 1; k <= harmonicCount; ++k)
            v += std::pow(10.0, levelDb(k, t) / 20) * std::cos(k * phase + 0.37 * k * k);
        out[i] = float(0.12 * v);
        double dt = 1 / rate;
        phase += 2 * pi * dt * (pitchAt(f0, t) + 4 * pitchAt(f0, t + dt / 2) + pitchAt(f0, t + dt)) / 6;
    }
    return out;
}

void put16(std::vector<std::uint8_t>& b, unsigned v) {
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    put16(b, v & 0xffff);
    put16(b, v >> 16);
}

// A mono 32-bit float WAV of the samples.
std::vector<std::uint8_t> wavBytes(const std::vector<float>& s, double rate) {
    std::vector<std::uint8_t> b;
    auto data = std::uint32_t(s.size() * 4);
    for (char c : std::string("RIFF")) b.push_back(std::uint8_t(c));
    put32(b, 36 + data);
    for (char c : std::string("WAVEfmt ")) b.push_back(std::uint8_t(c));
    put32(b, 16);
    put16(b, 3);
    put16(b, 1);
    put32(b, std::uint32_t(rate));
    put32(b, std::uint32_t(rate) * 4);
    put16(b, 4);
    put16(b, 32);
    for (char c : std::string("data")) b.push_back(std::uint8_t(c));
    put32(b, data);
    std::size_t at = b.size();
    b.resize(at + data);
    std::memcpy(b.data() + at, s.data(), data);
    return b;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Seconds of CPU this thread has used.
double cpuNow() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct figures {
    double levelError = 0;   // dB, worst
    double outside = -300;   // dB below the frame's total, worst
    bool increasing = true;
    std::size_t frames = 0;
    double hz = 0;
};

figures judge(const zb::recordingFrames& r) {
    figures f;
    f.frames = r.Table.Frames.size();
    f.hz = r.Hz;
    for (std::size_t i = 0; i < r.Table.Frames.size(); ++i) {
        const auto& fr = r.Table.Frames[i];
        double total = 0;
        for (float v : fr) total += double(v) * v;
        std::vector<double> mag(harmonicCount + 1);
        double held = 0;
        for (int k = 1; k <= harmonicCount; ++k) {
            std::complex<double> acc = 0;
            for (int j = 0; j < zb::frameLen; ++j) acc += double(fr[j]) * std::polar(1.0, -2 * pi * k * j / zb::frameLen);
            mag[k] = std::abs(acc);
            held += 2 * std::norm(acc) / zb::frameLen;
        }
        double outside = std::max(total - held, 1e-30) / total;
        f.outside = std::max(f.outside, 10 * std::log10(outside));
        double t = r.Times[i];
        for (int k = 2; k <= harmonicCount; ++k) {
            double truth = levelDb(k, t) - levelDb(1, t);
            if (truth < -40) continue;
            double measured = 20 * std::log10(mag[k] / mag[1]);
            f.levelError = std::max(f.levelError, std::abs(measured - truth));
        }
        if (i > 0 && !(r.Times[i] > r.Times[i - 1])) f.increasing = false;
    }
    return f;
}

}  // namespace

int main() {
    bool met = true;
    fmt::print("{:>8} {:>7} {:>7} {:>9} {:>14} {:>16} {:>11}\n", "pitch", "rate", "frames", "found Hz",
               "worst level dB", "worst outside dB", "times rise");
    for (double rate : {44100.0, 48000.0}) {
        for (double f0 : {55.0, 110.0, 220.0, 440.0, 1000.0}) {
            zb::sound s{tone(f0, rate, 2.0), rate, 1};
            auto r = zb::framesFromRecording(s);
            if (!r) {
                fmt::print("{:>8} {:>7} refused: {}\n", f0, rate, r.error().message);
                met = false;
                continue;
            }
            figures f = judge(*r);
            bool ok = f.levelError <= 0.5 && f.outside <= -50 && f.increasing;
            met = met && ok;
            fmt::print("{:>8.0f} {:>7.0f} {:>7} {:>9.2f} {:>14.3f} {:>16.1f} {:>11}{}\n", f0, rate, f.frames, f.hz,
                       f.levelError, f.outside, f.increasing ? "yes" : "NO", ok ? "  goal met" : "  goal NOT met");
        }
    }
    fmt::print("goals: level error <= 0.5 dB, outside <= -50 dB, times rising\n");
    for (double f0 : {55.0, 1000.0}) {
        const double rate = 44100;
        auto bytes = wavBytes(tone(f0, rate, 60.0), rate);
        std::vector<double> runs, cpus, reads;
        for (int i = 0; i < 3; ++i) {
            auto t0 = clk::now();
            double c0 = cpuNow();
            auto s = zb::readWavSound(bytes);
            reads.push_back(cpuNow() - c0);
            auto t = s ? zb::tableFromRecording(*s) : std::unexpected(s.error());
            runs.push_back(std::chrono::duration<double>(clk::now() - t0).count());
            cpus.push_back(cpuNow() - c0);
            if (!t) {
                fmt::print("60 s at {} Hz refused: {}\n", f0, t.error().message);
                met = false;
                break;
            }
        }
        double secs = median(runs), cpu = median(cpus);
        // The machine is shared: the goal is judged on the CPU time the
        // import itself took, with the wall time beside it.
        met = met && cpu < 1.0;
        fmt::print("import of a 60 s recording at {:.0f} Hz, 44.1 kHz: {:.3f} s CPU ({:.3f} s of it reading the WAV), "
                   "{:.3f} s wall (goal under 1 s)\n",
                   f0, cpu, median(reads), secs);
    }
    fmt::print("{}\n", met ? "goal met" : "goal NOT met");
    return 0;
}
