// SPDX-License-Identifier: GPL-3.0-or-later
#include "wav/resample.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>
#include <vector>

namespace zb {

std::mutex& fftwPlannerMutex() {
    static std::mutex m;
    return m;
}

periodResampler::periodResampler(std::size_t from, std::size_t to) : from_(from), to_(to) {
    const std::size_t bins = std::max(from, to) / 2 + 1;
    std::lock_guard lock(fftwPlannerMutex());
    in_ = fftw_alloc_real(from);
    out_ = fftw_alloc_real(to);
    spectrum_ = fftw_alloc_complex(bins);
    if (in_ && out_ && spectrum_) {
        forward_ = fftw_plan_dft_r2c_1d(int(from), in_, spectrum_, FFTW_ESTIMATE);
        backward_ = fftw_plan_dft_c2r_1d(int(to), spectrum_, out_, FFTW_ESTIMATE);
    }
    if (!forward_ || !backward_) {
        if (forward_) fftw_destroy_plan(forward_);
        if (backward_) fftw_destroy_plan(backward_);
        fftw_free(in_);
        fftw_free(out_);
        fftw_free(spectrum_);
        throw std::bad_alloc();
    }
}

periodResampler::~periodResampler() {
    std::lock_guard lock(fftwPlannerMutex());
    fftw_destroy_plan(forward_);
    fftw_destroy_plan(backward_);
    fftw_free(in_);
    fftw_free(out_);
    fftw_free(spectrum_);
}

// in_ holds the period; out_ gets it at the new length.
void periodResampler::transform() {
    const std::size_t n = from_, m = to_;
    fftw_execute(forward_);
    // FFTW leaves the transforms unscaled: a round trip multiplies by n.
    const double scale = 1.0 / double(n);
    // Bins below both Nyquist frequencies carry over as they are.
    const std::size_t common = (std::min(n, m) + 1) / 2;
    for (std::size_t k = 0; k < common; ++k) {
        spectrum_[k][0] *= scale;
        spectrum_[k][1] *= scale;
    }
    std::size_t next = common;
    if (n < m && n % 2 == 0) {
        // The old Nyquist bin is real and stands for both of its mirror
        // bins at once; at the longer length it is an ordinary bin and the
        // two halves are separate.
        spectrum_[next][0] *= 0.5 * scale;
        spectrum_[next][1] = 0;
        ++next;
    } else if (m < n && m % 2 == 0) {
        // The harmonic at the new Nyquist frequency keeps what the new
        // samples can hold of it: its cosine part, from both mirror bins.
        spectrum_[next][0] *= 2 * scale;
        spectrum_[next][1] = 0;
        ++next;
    } else if (n == m && n % 2 == 0) {
        spectrum_[next][0] *= scale;
        spectrum_[next][1] = 0;
        ++next;
    }
    for (std::size_t k = next; k < m / 2 + 1; ++k) spectrum_[k][0] = spectrum_[k][1] = 0;
    fftw_execute(backward_);
}

void periodResampler::run(std::span<const double> in, std::span<double> out) {
    std::copy_n(in.begin(), from_, in_);
    transform();
    std::copy_n(out_, to_, out.begin());
}

void periodResampler::run(std::span<const float> in, std::span<float> out) {
    std::copy_n(in.begin(), from_, in_);
    transform();
    for (std::size_t i = 0; i < to_; ++i) {
        // Overshoot near the float range's edge would round to an infinity.
        const float v = static_cast<float>(out_[i]);
        out[i] = std::isfinite(v) ? v : 0.0f;
    }
}

frame resampleFrame(std::span<const double> period) {
    periodResampler r(period.size(), frameLen);
    frame f;
    std::vector<double> out(frameLen);
    r.run(period, out);
    std::copy(out.begin(), out.end(), f.begin());
    return f;
}

frame resampleFrame(std::span<const float> period) {
    periodResampler r(period.size(), frameLen);
    frame f;
    r.run(period, f);
    return f;
}

}  // namespace zb
