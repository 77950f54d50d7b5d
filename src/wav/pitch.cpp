// SPDX-License-Identifier: GPL-3.0-or-later
#include "wav/pitch.h"

#include <algorithm>
#include <cmath>

#include "wav/fftw_buffers.h"

namespace zb {

namespace {

// The first key maximum (the highest point between a rise above zero and the
// next fall below it) within 90% of the highest one: McLeod's rule, which
// keeps the period rather than a multiple of it.
pitchPoint pickPeriod(const std::vector<double>& n, int minLag, int maxLag, double rate) {
    struct peak {
        int lag;
        double value;
    };
    std::vector<peak> keys;
    bool positive = false, seenNegative = false;
    peak best{0, -1};
    // Runs one lag past maxLag, so a hump still rising there peaks outside the limit and is
    // rejected. The second bound keeps n[t + 1] readable for the interpolation below.
    for (int t = 1; t <= maxLag + 1 && t + 1 < int(n.size()); ++t) {
        if (n[t] < 0) {
            if (positive && best.lag >= minLag && best.lag <= maxLag) keys.push_back(best);
            positive = false;
            seenNegative = true;
            continue;
        }
        // The hump around lag 0 is where any sound matches itself best; it is skipped until the
        // curve first falls below zero.
        if (!seenNegative) continue;
        if (!positive) {
            positive = true;
            best = {t, -1};
        }
        if (n[t] > best.value) best = {t, n[t]};
    }
    // A hump still open when the lags run out counts as well.
    if (positive && best.lag >= minLag && best.lag <= maxLag) keys.push_back(best);
    if (keys.empty()) return {0, 0, 0, 0};
    double top = 0;
    for (auto& k : keys) top = std::max(top, k.value);
    for (auto& k : keys) {
        // With peaks of 0.95 at lag 100 and 0.98 at lag 200 the bar is 0.882, so lag 100 wins.
        if (k.value < 0.9 * top) continue;
        double a = n[k.lag - 1], b = n[k.lag], c = n[k.lag + 1];
        double den = a - 2 * b + c;
        // The top of a parabola through the peak and its neighbours gives a fraction of a lag:
        // 0.8, 0.9, 0.86 give a shift of about 0.21.
        double shift = den < 0 ? 0.5 * (a - c) / den : 0;
        shift = std::clamp(shift, -0.5, 0.5);
        double lag = k.lag + shift;
        double value = b - 0.25 * (a - c) * shift;
        return {0, rate / lag, std::min(value, 1.0), 0};
    }
    return {0, 0, 0, 0};
}

}  // namespace

std::vector<pitchPoint> trackPitch(std::span<const float> x, double rate) {
    std::vector<pitchPoint> track;
    if (x.empty() || !(rate > 0)) return track;
    const int maxLag = int(std::ceil(rate / lowestPitch));
    const int minLag = std::max(2, int(std::floor(rate / highestPitch)));
    // At 48000 Hz maxLag is 1600 and w becomes 4096, so even the longest lag overlaps over more
    // than half the window.
    int w = 64;
    while (w < 2 * maxLag + 4) w *= 2;
    // The zero-filled second half keeps the circular correlation from wrapping round into the lags
    // that are read.
    const int size = 2 * w;
    // At 48000 Hz the hop is 480 samples up to 30 seconds of sound; a minute gets 960.
    const double hop = std::max(rate * 0.01, double(x.size()) / 3000.0);

    auto in = allocReals(size);
    auto spec = allocComplexes(size / 2 + 1);
    auto out = allocReals(size);
    auto forward = planForward(size, in.get(), spec.get());
    auto backward = planBackward(size, spec.get(), out.get());
    std::vector<double> seg(w), nsdf(maxLag + 3);

    const long long len = static_cast<long long>(x.size());
    for (double centre = 0; centre < double(len); centre += hop) {
        long long start = static_cast<long long>(std::llround(centre)) - w / 2;
        // Near either end the window reaches past the sound; the mean and the level count only the
        // real samples, and the rest of seg is zero.
        long long from = std::max(0LL, start), to = std::min(len, start + w);
        double mean = 0;
        for (long long i = from; i < to; ++i) mean += x[i];
        mean /= double(std::max(1LL, to - from));
        double energy = 0;
        for (int i = 0; i < w; ++i) {
            long long j = start + i;
            seg[i] = (j >= from && j < to) ? double(x[j]) - mean : 0.0;
            energy += seg[i] * seg[i];
        }
        pitchPoint p{centre, 0, 0, std::sqrt(energy / double(std::max(1LL, to - from)))};
        if (energy > 0) {
            std::copy(seg.begin(), seg.end(), in.get());
            std::fill(in.get() + w, in.get() + size, 0.0);
            fftw_execute(forward.get());
            // The inverse transform of the power spectrum is the autocorrelation.
            for (int k = 0; k <= size / 2; ++k) {
                double re = spec[k][0], im = spec[k][1];
                spec[k][0] = re * re + im * im;
                spec[k][1] = 0;
            }
            fftw_execute(backward.get());
            // m is the sum of squares of both overlapping parts; each further lag takes off the
            // one sample that leaves each part.
            double m = 2 * energy;
            for (int t = 0; t < int(nsdf.size()); ++t) {
                if (t > 0) m -= seg[t - 1] * seg[t - 1] + seg[w - t] * seg[w - t];
                // Dividing by size undoes FFTW's scaling. Where almost no energy overlaps, the
                // result is 0 rather than a quotient of rounding errors.
                nsdf[t] = m > energy * 1e-9 ? 2 * out[t] / double(size) / m : 0;
            }
            pitchPoint found = pickPeriod(nsdf, minLag, maxLag, rate);
            p.Hz = found.Hz;
            p.Clarity = found.Clarity;
        }
        // Silent hops are kept too, with Hz 0, so the points stay evenly spaced.
        track.push_back(p);
    }
    return track;
}

}  // namespace zb
