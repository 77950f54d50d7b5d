// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// FFTW's plans and aligned buffers owned by RAII. Plans are made and
// destroyed under one process-wide lock (FFTW's planner is not thread-safe);
// executing a plan needs no lock.
#include <fftw3.h>

#include <complex>
#include <cstddef>
#include <memory>
#include <mutex>

#include "wav/resample.h"

namespace zb {

struct fftwFree {
    void operator()(void* p) const { fftw_free(p); }
};
struct fftwPlanDestroy {
    void operator()(fftw_plan p) const {
        std::lock_guard lock(fftwPlannerMutex());
        fftw_destroy_plan(p);
    }
};

using fftwReals = std::unique_ptr<double[], fftwFree>;
using fftwComplexes = std::unique_ptr<fftw_complex[], fftwFree>;
using fftwPlan = std::unique_ptr<std::remove_pointer_t<fftw_plan>, fftwPlanDestroy>;

inline fftwReals allocReals(std::size_t n) { return fftwReals(fftw_alloc_real(n)); }
inline fftwComplexes allocComplexes(std::size_t n) { return fftwComplexes(fftw_alloc_complex(n)); }

// Real to half-spectrum and back, of size n, on the given buffers (FFTW_ESTIMATE,
// so the buffers' contents are left alone).
fftwPlan planForward(int n, double* in, fftw_complex* out);
fftwPlan planBackward(int n, fftw_complex* in, double* out);

}  // namespace zb
