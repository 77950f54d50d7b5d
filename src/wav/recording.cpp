// SPDX-License-Identifier: GPL-3.0-or-later
#include "wav/recording.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <optional>
#include <span>

#include "wav/fftw_buffers.h"
#include "wav/pitch.h"

namespace zb {

namespace {

using cd = std::complex<double>;
using floats4 = float __attribute__((vector_size(16)));
constexpr double pi = std::numbers::pi;
constexpr double twoPi = 2 * pi;

constexpr const char* noPitch = "the sound has no steady pitch";

// A hop is pitched when its correlation at the period is this high and it is
// no more than 40 dB below the loudest hop (nor below -90 dBFS).
constexpr double minClarity = 0.8;
constexpr double levelRange = 0.01;
constexpr double quietest = 3e-5;
// Share of a frame's energy its harmonics must hold, over the frames' median.
constexpr double minHarmonicShare = 0.7;
// How alike the first harmonics must be, as complex amplitudes, a period and
// a half either side of a frame's middle (over the frames' median). Within a
// window of a few periods, the notes of a chord look like harmonics of a low
// pitch; but their phases drift apart from one window to the next (even
// the notes of an equal-tempered major triad).
constexpr double minSteadiness = 0.98;
constexpr int steadyHarmonics = 16;
// Harmonics are measured over three periods under a Hann window in phase:
// its zeros fall on the other harmonics, and the change of a harmonic's
// level over the window leaks less than -70 dB into the next.
constexpr int windowPeriods = 3;
// The phase is refined from nodes every period, this many either side of
// the frame's middle: a whole period apart, what the neighbouring harmonics
// leak into a node is the same at every node, so it moves the phase as a
// whole and does not bend it.
constexpr int nodes = 3;
// Periods of sound needed either side of a frame's middle.
constexpr double reachPeriods = nodes + windowPeriods / 2.0;
constexpr int refinements = 3;

// cos a and sin a: from the series for a sample's phase step (|a| below
// about 0.3 up to 2 kHz at 44.1 kHz), exact to double precision there; a
// longer step (a low sample rate) from the library.
inline void smallTurn(double a, double& c, double& s) {
    if (std::abs(a) > 0.5) {
        c = std::cos(a);
        s = std::sin(a);
        return;
    }
    double a2 = a * a;
    c = 1 - a2 * (1 / 2.0) * (1 - a2 * (1 / 12.0) * (1 - a2 * (1 / 30.0) * (1 - a2 * (1 / 56.0) * (1 - a2 * (1 / 90.0)))));
    s = a * (1 - a2 * (1 / 6.0) * (1 - a2 * (1 / 20.0) * (1 - a2 * (1 / 42.0) * (1 - a2 * (1 / 72.0) * (1 - a2 * (1 / 110.0))))));
}

double wrap(double a) { return a - twoPi * std::floor((a + pi) / twoPi); }

// The pitch over the chosen run of hops, linear between them.
struct pitchCurve {
    std::vector<double> t, hz;
    double rate;

    double at(double time) const {
        if (time <= t.front()) return hz.front();
        if (time >= t.back()) return hz.back();
        auto i = std::size_t(std::upper_bound(t.begin(), t.end(), time) - t.begin());
        double f = (time - t[i - 1]) / (t[i] - t[i - 1]);
        return hz[i - 1] + f * (hz[i] - hz[i - 1]);
    }
    // The pitch at from, from + 1, ... (count values), in one walk.
    std::vector<double> sampled(double from, std::size_t count) const {
        std::vector<double> out(count);
        auto j = std::size_t(std::upper_bound(t.begin(), t.end(), from) - t.begin());
        for (std::size_t i = 0; i < count; ++i) {
            double time = from + double(i);
            while (j < t.size() && t[j] <= time) ++j;
            if (j == 0) out[i] = hz.front();
            else if (j == t.size()) out[i] = hz.back();
            else out[i] = hz[j - 1] + (time - t[j - 1]) / (t[j] - t[j - 1]) * (hz[j] - hz[j - 1]);
        }
        return out;
    }
    // Periods between two times, by the trapezoid rule on a fine grid.
    double periods(double a, double b) const {
        int steps = std::max(1, int((b - a) / (0.002 * rate)));
        double sum = 0, step = (b - a) / steps;
        for (int i = 0; i < steps; ++i) sum += 0.5 * (at(a + i * step) + at(a + (i + 1) * step)) * step;
        return sum / rate;
    }
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The longest run of pitched hops (gaps of up to two hops bridged), its
// pitch with octave jumps replaced by the local median.
std::optional<pitchCurve> pitchedRun(const std::vector<pitchPoint>& track, double rate) {
    double loudest = 0;
    for (auto& p : track) loudest = std::max(loudest, p.Level);
    if (loudest < quietest) return std::nullopt;
    const double floor = std::max(quietest, loudest * levelRange);
    std::vector<char> pitched(track.size());
    std::size_t sounding = 0, count = 0;
    for (std::size_t h = 0; h < track.size(); ++h) {
        const auto& p = track[h];
        if (p.Level < floor) continue;
        ++sounding;
        pitched[h] = p.Hz > 0 && p.Clarity >= minClarity;
        count += pitched[h];
    }
    if (count < 2 || count * 2 < sounding) return std::nullopt;

    std::vector<double> hz(track.size());
    for (std::size_t h = 0; h < track.size(); ++h) {
        if (!pitched[h]) continue;
        std::vector<double> near;
        for (std::size_t j = h >= 2 ? h - 2 : 0; j <= h + 2 && j < track.size(); ++j)
            if (pitched[j]) near.push_back(track[j].Hz);
        double m = median(near);
        hz[h] = std::abs(std::log2(track[h].Hz / m)) > 0.25 ? m : track[h].Hz;
    }

    std::size_t bestFirst = 0, bestLast = 0, first = 0, last = 0;
    bool open = false, found = false;
    for (std::size_t h = 0; h < track.size(); ++h) {
        if (!pitched[h]) continue;
        if (open && h - last <= 3) {
            last = h;
        } else {
            first = last = h;
            open = true;
        }
        if (!found || last - first > bestLast - bestFirst) {
            bestFirst = first;
            bestLast = last;
            found = true;
        }
    }
    pitchCurve c;
    c.rate = rate;
    for (std::size_t h = bestFirst; h <= bestLast; ++h) {
        if (!pitched[h]) continue;
        c.t.push_back(track[h].Time);
        c.hz.push_back(hz[h]);
    }
    if (c.t.size() < 2) return std::nullopt;
    return c;
}

// Natural cubic spline through values at nodes spaced h apart from x0;
// constant beyond the end nodes.
struct spline {
    double x0, h;
    std::vector<double> y, m;

    spline(double x0_, double h_, std::vector<double> y_) : x0(x0_), h(h_), y(std::move(y_)), m(y.size()) {
        const std::size_t n = y.size();
        if (n < 3) return;
        std::vector<double> c(n), d(n);
        for (std::size_t i = 1; i + 1 < n; ++i) {
            double rhs = 6 * (y[i + 1] - 2 * y[i] + y[i - 1]) / (h * h);
            double den = 4 - (i > 1 ? c[i - 1] : 0);
            c[i] = 1 / den;
            d[i] = (rhs - (i > 1 ? d[i - 1] : 0)) / den;
        }
        for (std::size_t i = n - 2; i >= 1; --i) m[i] = d[i] - c[i] * m[i + 1];
    }
    double operator()(double x) const {
        double s = (x - x0) / h;
        if (s <= 0) return y.front();
        if (s >= double(y.size() - 1)) return y.back();
        auto i = std::size_t(s);
        double t = s - double(i), u = 1 - t;
        return u * y[i] + t * y[i + 1] + h * h / 6 * ((u * u * u - u) * m[i] + (t * t * t - t) * m[i + 1]);
    }
};

// One period's measure: its harmonics (index 0 unused) at phase 0 of the
// local phase, where that lies in time, and its pitch there.
struct periodMeasure {
    std::vector<cd> harmonics;
    double time = 0;  // samples
    double hz = 0;
    double share = 0;  // of the window's energy (without DC) in the harmonics
    double steadiness = 0;
    int guide = 1;     // the harmonic whose phase was followed
};

// The sound around one moment, with its phase: the phase is refined in
// place, the harmonics are measured against it.
class localPeriod {
public:
    localPeriod(std::span<const float> x, double rate, const pitchCurve& curve, double centre) : rate_(rate) {
        double hz = curve.at(centre);
        double reach = reachPeriods * rate / hz * 1.2;
        long long len = static_cast<long long>(x.size());
        first_ = std::max(0LL, static_cast<long long>(std::floor(centre - reach)));
        long long last = std::min(len - 1, static_cast<long long>(std::ceil(centre + reach)));
        auto base = static_cast<long long>(std::floor(centre));
        std::size_t n = std::size_t(last - first_ + 1);
        x_.assign(x.begin() + first_, x.begin() + last + 1);
        ph_.resize(n);
        // The pitch between each sample and the next, integrated from 0 at
        // the centre.
        std::vector<double> between = curve.sampled(double(first_) + 0.5, n);
        auto b = std::size_t(base - first_);
        ph_[b] = -twoPi * hz * (centre - double(base)) / rate;
        for (std::size_t i = b + 1; i < n; ++i) ph_[i] = ph_[i - 1] + twoPi * between[i - 1] / rate;
        for (std::size_t i = b; i-- > 0;) ph_[i] = ph_[i + 1] - twoPi * between[i] / rate;
        d_.resize(n);
        update();
    }

    // False when the phase does not reach far enough either side, or stops
    // rising (no steady pitch here).
    bool usable() const {
        if (ph_.size() < 8) return false;
        double need = reachPeriods * twoPi;
        if (ph_.front() > -need || ph_.back() < need) return false;
        return std::all_of(d_.begin(), d_.end(), [](double v) { return v > 0; });
    }

    // The local phase made to follow the guide harmonic's own phase.
    void refine(int guide) {
        std::vector<double> off;
        double previous = 0;
        for (int m = -nodes; m <= nodes; ++m) {
            double c = m * twoPi;
            std::vector<cd> h = measure(c, guide, guide, nullptr);
            double a = std::arg(h[guide]) / guide;
            if (!off.empty()) a = previous + wrap((a - previous) * guide) / guide;
            off.push_back(a);
            previous = a;
        }
        // Only the phase's shape changes: the frame's middle stays where it was chosen.
        double middle = off[nodes];
        for (auto& v : off) v -= middle;
        spline s(-nodes * twoPi, twoPi, std::move(off));
        for (auto& p : ph_) p += s(p);
        update();
    }

    // Harmonics from..to of the window around phase c, normalised so that
    // A cos(k phase + p) gives A/2 e^{ip} at k; the window's mean square
    // without DC goes to energy.
    std::vector<cd> measure(double c, int from, int to, double* energy) const {
        const double span = windowPeriods * pi;
        auto lo = std::size_t(std::lower_bound(ph_.begin(), ph_.end(), c - span) - ph_.begin());
        auto hi = std::size_t(std::upper_bound(ph_.begin(), ph_.end(), c + span) - ph_.begin());
        std::size_t n = hi > lo ? hi - lo : 0;
        // Four samples a step, in single precision: the harmonics' sum is
        // the inner loop of an import, and its rounding stays 100 dB down.
        const std::size_t steps = (n + 3) / 4;
        std::vector<floats4> zr(steps), zi(steps), ur(steps), ui(steps);
        // cos((p - c) / windowPeriods) from the cached e^{i p / windowPeriods}.
        const cd shift = std::polar(1.0, -c / windowPeriods);
        double norm = 0, dc = 0, square = 0;
        for (std::size_t i = 0; i < n; ++i) {
            double w = (0.5 + 0.5 * (hr_[lo + i] * shift.real() - hi_[lo + i] * shift.imag())) * d_[lo + i];
            double v = x_[lo + i];
            norm += w;
            dc += w * v;
            square += w * v * v;
            zr[i / 4][i % 4] = float(v * w);
            ur[i / 4][i % 4] = float(ur_[lo + i]);
            ui[i / 4][i % 4] = float(ui_[lo + i]);
        }
        std::vector<cd> out(std::size_t(to) + 1);
        if (norm <= 0) return out;
        if (energy) *energy = square / norm - (dc / norm) * (dc / norm);
        for (int k = 1; k < from; ++k)
            for (std::size_t i = 0; i < steps; ++i) {
                floats4 a = zr[i], b = zi[i];
                zr[i] = a * ur[i] - b * ui[i];
                zi[i] = a * ui[i] + b * ur[i];
            }
        for (int k = from; k <= to; ++k) {
            // Two sums each, so that the additions don't wait on each other.
            floats4 sr0{}, si0{}, sr1{}, si1{};
            // One more turn of step j's phasor, added into (sr, si).
            auto turn = [&](std::size_t j, floats4& sr, floats4& si) {
                const floats4 a = zr[j], b = zi[j];
                const floats4 r = a * ur[j] - b * ui[j], m = a * ui[j] + b * ur[j];
                zr[j] = r;
                zi[j] = m;
                sr += r;
                si += m;
            };
            std::size_t i = 0;
            for (; i + 2 <= steps; i += 2) {
                turn(i, sr0, si0);
                turn(i + 1, sr1, si1);
            }
            if (i < steps) turn(i, sr0, si0);
            double re = 0, im = 0;
            for (int j = 0; j < 4; ++j) {
                re += double(sr0[j]) + double(sr1[j]);
                im += double(si0[j]) + double(si1[j]);
            }
            out[std::size_t(k)] = cd(re, im) / norm;
        }
        return out;
    }

    // The sample time (from the start of the sound) where the phase is 0,
    // and the pitch there.
    double timeOfZero() const {
        auto i = std::size_t(std::lower_bound(ph_.begin(), ph_.end(), 0.0) - ph_.begin());
        if (i == 0 || i >= ph_.size()) return double(first_) + double(i);
        return double(first_) + double(i - 1) + (0 - ph_[i - 1]) / (ph_[i] - ph_[i - 1]);
    }
    double hzAtZero() const {
        auto i = std::size_t(std::lower_bound(ph_.begin(), ph_.end(), 0.0) - ph_.begin());
        i = std::min(i, d_.size() - 1);
        return d_[i] * rate_ / twoPi;
    }
    // The highest pitch within the frame's window.
    double highestHz() const {
        double top = 0;
        for (std::size_t i = 0; i < ph_.size(); ++i)
            if (std::abs(ph_[i]) <= windowPeriods * pi) top = std::max(top, d_[i]);
        return top * rate_ / twoPi;
    }

private:
    // Slopes and the rotations measure uses, after every change of phase.
    void update() {
        const std::size_t n = ph_.size();
        ur_.resize(n);
        ui_.resize(n);
        hr_.resize(n);
        hi_.resize(n);
        // Turned sample by sample through the small step between phases,
        // exactly again every 64 samples: a tenth of the cost of the sines.
        double ur = 1, ui = 0, hr = 1, hi = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (i % 64 == 0) {
                ur = std::cos(ph_[i]);
                ui = -std::sin(ph_[i]);
                hr = std::cos(ph_[i] / windowPeriods);
                hi = std::sin(ph_[i] / windowPeriods);
            } else {
                double step = ph_[i] - ph_[i - 1], c, s;
                smallTurn(step, c, s);
                double r = ur * c + ui * s;
                ui = ui * c - ur * s;
                ur = r;
                smallTurn(step / windowPeriods, c, s);
                r = hr * c - hi * s;
                hi = hi * c + hr * s;
                hr = r;
            }
            ur_[i] = ur;
            ui_[i] = ui;
            hr_[i] = hr;
            hi_[i] = hi;
        }
        if (n < 2) return;
        d_[0] = ph_[1] - ph_[0];
        d_[n - 1] = ph_[n - 1] - ph_[n - 2];
        for (std::size_t i = 1; i + 1 < n; ++i) d_[i] = 0.5 * (ph_[i + 1] - ph_[i - 1]);
    }

    double rate_;
    long long first_ = 0;
    std::vector<double> x_, ph_, d_;
    std::vector<double> ur_, ui_, hr_, hi_;  // e^{-i phase}, e^{i phase / windowPeriods}
};

std::optional<periodMeasure> measurePeriod(std::span<const float> x, double rate, const pitchCurve& curve,
                                           double centre) {
    localPeriod local(x, rate, curve, centre);
    if (!local.usable()) return std::nullopt;
    // Follow the fundamental unless it is 20 dB below the strongest of the
    // first eight harmonics (a missing fundamental).
    std::vector<cd> low = local.measure(0, 1, 8, nullptr);
    int guide = 1;
    double top = 0;
    for (int k = 1; k <= 8; ++k) top = std::max(top, std::abs(low[k]));
    if (top <= 0) return std::nullopt;
    if (std::abs(low[1]) < 0.1 * top)
        for (int k = 2; k <= 8; ++k)
            if (std::abs(low[k]) == top) guide = k;
    for (int i = 0; i < refinements; ++i) {
        local.refine(guide);
        if (!local.usable()) return std::nullopt;
    }
    periodMeasure pm;
    pm.guide = guide;
    pm.time = local.timeOfZero();
    pm.hz = local.hzAtZero();
    int count = std::min(frameLen / 2 - 1, int(std::floor(0.5 * rate / local.highestHz())));
    if (count < 1) return std::nullopt;
    double energy = 0;
    pm.harmonics = local.measure(0, 1, count, &energy);
    double held = 0;
    for (int k = 1; k <= count; ++k) held += 2 * std::norm(pm.harmonics[k]);
    pm.share = energy > 0 ? held / energy : 0;
    int upTo = std::min(count, steadyHarmonics);
    std::vector<cd> before = local.measure(-1.5 * twoPi, 1, upTo, nullptr);
    std::vector<cd> after = local.measure(1.5 * twoPi, 1, upTo, nullptr);
    cd alike = 0;
    double a = 0, b = 0;
    for (int k = 1; k <= upTo; ++k) {
        alike += before[k] * std::conj(after[k]);
        a += std::norm(before[k]);
        b += std::norm(after[k]);
    }
    pm.steadiness = a > 0 && b > 0 ? std::abs(alike) / std::sqrt(a * b) : 0;
    return pm;
}

}  // namespace

Result<recordingFrames> framesFromRecording(const sound& s) {
    const double rate = s.Rate;
    std::span<const float> x(s.Samples);
    auto curve = pitchedRun(trackPitch(x, rate), rate);
    if (!curve) return fail(noPitch);

    // The frames' middles keep enough sound either side for their phase.
    double len = double(x.size());
    double first = std::max(curve->t.front(), reachPeriods * 1.25 * rate / curve->hz.front());
    double last = std::min(curve->t.back(), len - 1 - reachPeriods * 1.25 * rate / curve->hz.back());
    if (!(last > first)) return fail(noPitch);
    int count = std::clamp(int(std::floor(curve->periods(first, last))), 1, frameLimit);

    std::vector<periodMeasure> periods;
    for (int i = 0; i < count; ++i) {
        double centre = count == 1 ? 0.5 * (first + last) : first + (last - first) * i / (count - 1);
        auto pm = measurePeriod(x, rate, *curve, centre);
        if (pm) periods.push_back(std::move(*pm));
    }
    if (periods.empty()) return fail(noPitch);
    std::vector<double> shares, steadiness, pitches;
    for (auto& pm : periods) {
        shares.push_back(pm.share);
        steadiness.push_back(pm.steadiness);
        pitches.push_back(pm.hz);
    }
    if (median(shares) < minHarmonicShare || median(steadiness) < minSteadiness) return fail(noPitch);

    recordingFrames out;
    out.Hz = median(pitches);
    auto spec = allocComplexes(frameLen / 2 + 1);
    auto wave = allocReals(frameLen);
    auto backward = planBackward(frameLen, spec.get(), wave.get());
    double previous = 0, peak = 0;
    bool firstFrame = true;
    for (auto& pm : periods) {
        // Each frame starts where its guide harmonic rises through zero,
        // taking of the guide's possible starts the one nearest the previous
        // frame's, so the table scans without jumps.
        const int g = pm.guide;
        double rot = (-0.5 * pi - std::arg(pm.harmonics[g])) / g;
        if (!firstFrame) {
            double best = rot;
            for (int j = 0; j < g; ++j) {
                double r = rot + twoPi * j / g;
                if (std::abs(wrap(r - previous)) < std::abs(wrap(best - previous))) best = r;
            }
            rot = best;
        }
        previous = rot;
        firstFrame = false;
        for (int k = 0; k <= frameLen / 2; ++k) spec[k][0] = spec[k][1] = 0;
        for (std::size_t k = 1; k < pm.harmonics.size(); ++k) {
            cd v = pm.harmonics[k] * std::polar(1.0, double(k) * rot);
            spec[k][0] = v.real();
            spec[k][1] = v.imag();
        }
        fftw_execute(backward.get());
        frame f;
        for (int j = 0; j < frameLen; ++j) {
            f[std::size_t(j)] = float(wave[j]);
            peak = std::max(peak, std::abs(wave[j]));
        }
        out.Table.Frames.push_back(f);
        out.Times.push_back(pm.time / rate);
    }
    if (!(peak > 0)) return fail(noPitch);
    const float gain = float(1 / peak);
    for (auto& f : out.Table.Frames)
        for (auto& v : f) v *= gain;
    std::size_t n = out.Table.Frames.size();
    out.Table.Note = fmt::format("a recording at {:.0f} Hz made into {} frame{}", out.Hz, n, n == 1 ? "" : "s");
    return out;
}

Result<table> tableFromRecording(const sound& s) {
    auto frames = framesFromRecording(s);
    if (!frames) return fail(frames.error());
    return std::move(frames->Table);
}

Result<table> tableFromRecordingFile(const fileReader& file) {
    auto s = readWavSoundFile(file);
    if (!s) return fail(s.error());
    return tableFromRecording(*s);
}

}  // namespace zb
