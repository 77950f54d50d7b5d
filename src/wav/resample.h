// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Changes the length of one period of a wave through its spectrum: the
// period's harmonics up to the lower of the two Nyquist frequencies are kept
// exactly, and nothing is added, so a wave made for frames of any size
// plays the same from 2048-sample frames. Lengths from 2 to 65536 samples.
#include <cstddef>
#include <mutex>
#include <span>

#include "wav/table.h"

typedef struct fftw_plan_s* fftw_plan;

namespace zb {

constexpr std::size_t minPeriod = 2, maxPeriod = 65536;

// FFTW's planner is one for the whole process and not safe to call from two
// threads at once: whatever makes or destroys a plan, here or elsewhere,
// holds this lock meanwhile. Executing plans needs no lock.
std::mutex& fftwPlannerMutex();

// Resamples periods of one length to another; holds the transforms' plans
// and buffers, so one object serves every frame of a table. One object is
// used by one thread at a time; several may run at once.
class periodResampler {
public:
    periodResampler(std::size_t from, std::size_t to);
    ~periodResampler();
    periodResampler(const periodResampler&) = delete;
    periodResampler& operator=(const periodResampler&) = delete;

    // in holds `from` samples, out takes `to`.
    void run(std::span<const double> in, std::span<double> out);
    void run(std::span<const float> in, std::span<float> out);

private:
    void transform();
    std::size_t from_, to_;
    double* in_ = nullptr;
    double* out_ = nullptr;
    double (*spectrum_)[2] = nullptr;
    fftw_plan forward_ = nullptr, backward_ = nullptr;
};

// One period of any length from 2 to 65536 samples as one frame.
frame resampleFrame(std::span<const double> period);
frame resampleFrame(std::span<const float> period);

}  // namespace zb
