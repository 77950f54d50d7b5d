// SPDX-License-Identifier: GPL-3.0-or-later
#include "wav/fftw_buffers.h"

namespace zb {

// Both functions hold the planner lock only while FFTW builds the plan.
fftwPlan planForward(int n, double* in, fftw_complex* out) {
    std::lock_guard lock(fftwPlannerMutex());
    return fftwPlan(fftw_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE));
}

// Executing this plan may overwrite `in`, and its output is unnormalised.
fftwPlan planBackward(int n, fftw_complex* in, double* out) {
    std::lock_guard lock(fftwPlannerMutex());
    return fftwPlan(fftw_plan_dft_c2r_1d(n, in, out, FFTW_ESTIMATE));
}

}  // namespace zb
