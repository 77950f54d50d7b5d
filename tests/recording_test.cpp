// SPDX-License-Identifier: GPL-3.0-or-later
// Recordings made by sox (and a vibrato tone written sample by sample, then
// converted by sox) turned into wavetables: the frames' count, order and
// harmonics, the table's peak and DC; and the sounds without a steady pitch
// refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/test_support.h"
#include "wav/recording.h"
#include "wav/wav.h"

using namespace zb;
using zbtest::TempDir;
namespace fs = std::filesystem;

namespace {

constexpr double pi = std::numbers::pi;

// A WAV made by sox from its arguments after the output file, read back as
// the import reads it.
sound soxSound(const TempDir& dir, const std::vector<std::string>& head, const std::vector<std::string>& tail) {
    auto wav = dir / "in.wav";
    std::vector<std::string> argv{"sox", "-D"};
    argv.insert(argv.end(), head.begin(), head.end());
    argv.push_back(wav.string());
    argv.insert(argv.end(), tail.begin(), tail.end());
    auto r = zbtest::run(argv);
    EXPECT_EQ(r.status, 0) << "sox failed: " << r.err;
    auto file = fileReader::open(wav);
    EXPECT_TRUE(file);
    if (!file) return {};
    auto s = readWavSoundFile(*file);
    EXPECT_TRUE(s) << s.error().message;
    return s ? *s : sound{};
}

// Harmonic k's complex amplitude in a frame.
std::complex<double> harmonic(const frame& f, int k) {
    std::complex<double> acc = 0;
    for (int j = 0; j < frameLen; ++j) acc += double(f[j]) * std::polar(1.0, -2 * pi * k * j / frameLen);
    return acc * (2.0 / frameLen);
}

double energy(const frame& f) {
    double e = 0;
    for (float v : f) e += double(v) * v;
    return e / frameLen;
}

double db(double ratio) { return 20 * std::log10(ratio); }

// What every table made from a recording holds.
void expectWellFormed(const recordingFrames& r) {
    ASSERT_FALSE(r.Table.Frames.empty());
    ASSERT_EQ(r.Times.size(), r.Table.Frames.size());
    EXPECT_LE(r.Table.Frames.size(), std::size_t(frameLimit));
    double peak = 0;
    for (std::size_t i = 0; i < r.Table.Frames.size(); ++i) {
        const auto& f = r.Table.Frames[i];
        double sum = 0;
        for (float v : f) {
            sum += v;
            peak = std::max(peak, double(std::abs(v)));
        }
        EXPECT_NEAR(sum / frameLen, 0, 1e-6) << "frame " << i << " has DC";
        if (i > 0) {
            EXPECT_GT(r.Times[i], r.Times[i - 1]) << "frame " << i << " is not after the one before";
        }
    }
    EXPECT_NEAR(peak, 1.0, 1e-6);
}

}  // namespace

// Steady tones whose harmonics are known: every frame holds them at their
// levels, nothing else, and the frames follow each other without jumps.
struct ToneCase {
    const char* name;
    std::vector<std::string> head, tail;
    double hz;
    std::vector<double> levels;  // dB of harmonics 1, 2, ... relative to the first; -inf: absent
};

class SteadyTones : public ::testing::TestWithParam<ToneCase> {};

TEST_P(SteadyTones, FramesHoldTheHarmonics) {
    const auto& c = GetParam();
    TempDir dir;
    auto s = soxSound(dir, c.head, c.tail);
    auto r = framesFromRecording(s);
    ASSERT_TRUE(r) << r.error().message;
    expectWellFormed(*r);
    // As many frames as the sound holds periods, but for the few either end
    // that its phase is measured from.
    double periods = c.hz * double(s.Samples.size()) / s.Rate;
    EXPECT_LE(double(r->Table.Frames.size()), std::min(periods, double(frameLimit)));
    EXPECT_GE(double(r->Table.Frames.size()), std::min(periods - 12, double(frameLimit)));
    EXPECT_NEAR(r->Hz, c.hz, c.hz * 0.002);
    double seconds = double(s.Samples.size()) / s.Rate;
    EXPECT_LT(r->Times.front(), 0.1 * seconds) << "the frames start late";
    EXPECT_GT(r->Times.back(), 0.9 * seconds) << "the frames end early";
    for (std::size_t i = 0; i < r->Table.Frames.size(); ++i) {
        const auto& f = r->Table.Frames[i];
        double first = std::abs(harmonic(f, 1)), held = 0;
        for (std::size_t k = 1; k <= c.levels.size(); ++k) {
            double a = std::abs(harmonic(f, int(k)));
            held += a * a / 2;
            if (std::isinf(c.levels[k - 1])) {
                EXPECT_LT(db(a / first), -60) << "frame " << i << " harmonic " << k;
            } else {
                EXPECT_NEAR(db(a / first), c.levels[k - 1], 0.1) << "frame " << i << " harmonic " << k;
            }
        }
        EXPECT_LT(10 * std::log10(1 - held / energy(f)), -50) << "frame " << i << " holds more than its harmonics";
        if (i > 0) {
            double step = 0;
            for (int j = 0; j < frameLen; ++j) step = std::max(step, double(std::abs(f[j] - r->Table.Frames[i - 1][j])));
            EXPECT_LT(step, 0.01) << "frame " << i << " jumps from the one before";
        }
    }
}

const double absent = -INFINITY;

INSTANTIATE_TEST_SUITE_P(
    Sox, SteadyTones,
    ::testing::Values(
        ToneCase{"sine220", {"-n", "-r", "44100", "-b", "16"}, {"synth", "2", "sine", "220"}, 220, {0, absent, absent}},
        // Two channels mixed to mono: harmonics 1 and 3 at the same level.
        ToneCase{"fifths48k",
                 {"-n", "-r", "48000", "-b", "24", "-c", "2"},
                 {"synth", "1", "sine", "150", "sine", "450"},
                 150,
                 {0, absent, 0, absent}},
        ToneCase{"low35", {"-n", "-r", "48000", "-b", "16"}, {"synth", "3", "sine", "35"}, 35, {0, absent}},
        ToneCase{"high1900", {"-n", "-r", "44100", "-b", "16"}, {"synth", "1", "sine", "1900"}, 1900, {0, absent}}),
    [](const auto& info) { return std::string(info.param.name); });

// A tone with +-30 cents of vibrato at 5.5 Hz and a slow upward drift,
// written sample by sample and made into a WAV by sox: the frames keep its
// harmonics' levels, and its pitch stays near the middle of its range.
TEST(RecordingTable, VibratoAndDriftKeepTheHarmonics) {
    TempDir dir;
    const double rate = 44100, seconds = 2.5;
    const std::vector<double> amps = {1, 0.5, 0.25, 0.125, 0.0625};
    std::vector<float> samples(std::size_t(rate * seconds));
    double phase = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        double t = double(i) / rate;
        double v = 0;
        for (std::size_t k = 0; k < amps.size(); ++k) v += amps[k] * std::sin(double(k + 1) * phase + 0.3 * double(k));
        samples[i] = float(0.4 * v);
        double hz = 330 * std::exp2((30 * std::sin(2 * pi * 5.5 * t) + 20 * t) / 1200);
        phase += 2 * pi * hz / rate;
    }
    std::vector<std::uint8_t> raw(samples.size() * 4);
    std::memcpy(raw.data(), samples.data(), raw.size());
    zbtest::writeBytes(dir / "tone.f32", raw);
    auto s = soxSound(dir, {"-t", "f32", "-r", "44100", "-c", "1", (dir / "tone.f32").string(), "-b", "24"}, {});
    auto r = framesFromRecording(s);
    ASSERT_TRUE(r) << r.error().message;
    expectWellFormed(*r);
    EXPECT_EQ(r->Table.Frames.size(), 256u);
    EXPECT_NEAR(r->Hz, 330 * std::exp2(25.0 / 1200), 5);
    for (std::size_t i = 0; i < r->Table.Frames.size(); ++i) {
        const auto& f = r->Table.Frames[i];
        double first = std::abs(harmonic(f, 1)), held = 0;
        for (std::size_t k = 1; k <= amps.size(); ++k) {
            double a = std::abs(harmonic(f, int(k)));
            held += a * a / 2;
            EXPECT_NEAR(db(a / first), db(amps[k - 1]), 0.1) << "frame " << i << " harmonic " << k;
        }
        EXPECT_LT(10 * std::log10(1 - held / energy(f)), -50) << "frame " << i << " holds more than its harmonics";
    }
}

// A plucked string fades: its frames follow it, louder first.
TEST(RecordingTable, PluckFadesThroughTheFrames) {
    TempDir dir;
    auto s = soxSound(dir, {"-n", "-r", "44100", "-b", "16"}, {"synth", "1.5", "pluck", "110"});
    auto r = framesFromRecording(s);
    ASSERT_TRUE(r) << r.error().message;
    expectWellFormed(*r);
    EXPECT_GT(r->Table.Frames.size(), 100u);
    EXPECT_NEAR(r->Hz, 110, 110 * 0.02);
    EXPECT_GT(energy(r->Table.Frames.front()), 4 * energy(r->Table.Frames.back()));
    EXPECT_EQ(r->Table.Note, "a recording at " + std::to_string(int(std::lround(r->Hz))) + " Hz made into " +
                                 std::to_string(r->Table.Frames.size()) + " frames");
}

// Sounds without one steady pitch are refused with the same words, and
// tableFromRecording refuses them too.
struct RefusedCase {
    const char* name;
    std::vector<std::string> head, tail;
};

class NoSteadyPitch : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(NoSteadyPitch, IsRefused) {
    const auto& c = GetParam();
    TempDir dir;
    auto s = soxSound(dir, c.head, c.tail);
    ASSERT_FALSE(s.Samples.empty());
    auto r = framesFromRecording(s);
    ASSERT_FALSE(r) << r->Table.Note;
    EXPECT_EQ(r.error().message, "the sound has no steady pitch");
    auto t = tableFromRecording(s);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().message, "the sound has no steady pitch");
}

INSTANTIATE_TEST_SUITE_P(
    Sox, NoSteadyPitch,
    ::testing::Values(RefusedCase{"whiteNoise", {"-n", "-r", "44100", "-b", "16"}, {"synth", "2", "whitenoise"}},
                      RefusedCase{"pinkNoise", {"-n", "-r", "48000", "-b", "16"}, {"synth", "2", "pinknoise"}},
                      RefusedCase{"silence", {"-n", "-r", "44100", "-b", "16"}, {"trim", "0", "2"}},
                      // Three notes mixed from three channels, with no common period above 30 Hz.
                      RefusedCase{"chord",
                                  {"-n", "-r", "44100", "-b", "16", "-c", "3"},
                                  {"synth", "2", "sine", "220", "sine", "311", "sine", "377", "remix", "-"}},
                      RefusedCase{"majorTriad",
                                  {"-n", "-r", "44100", "-b", "16", "-c", "3"},
                                  {"synth", "2", "sine", "261.63", "sine", "329.63", "sine", "392", "remix", "-"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A low sample rate takes long phase steps between samples (over half a
// radian here): the frames are still the tone's.
TEST(RecordingTable, LowSampleRate) {
    TempDir dir;
    auto s = soxSound(dir, {"-n", "-r", "22050", "-b", "16", "-c", "2"}, {"synth", "1", "sine", "1900", "sine", "3800"});
    auto r = framesFromRecording(s);
    ASSERT_TRUE(r) << r.error().message;
    expectWellFormed(*r);
    EXPECT_NEAR(r->Hz, 1900, 2);
    for (std::size_t i = 0; i < r->Table.Frames.size(); ++i) {
        const auto& f = r->Table.Frames[i];
        double first = std::abs(harmonic(f, 1)), second = std::abs(harmonic(f, 2));
        EXPECT_NEAR(db(second / first), 0, 0.1) << "frame " << i;
        EXPECT_LT(10 * std::log10(1 - (first * first + second * second) / 2 / energy(f)), -50) << "frame " << i;
    }
}
