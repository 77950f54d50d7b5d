// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Wavetables for the tests.
#include <cmath>

#include "wav/table.h"

namespace zbtest {

// Samples that tell tables apart by seed and that only a bit-exact path
// keeps: negative zero, a subnormal, values past full scale.
inline zb::table tableOf(int frames, float seed) {
    zb::table t;
    t.Frames.resize(std::size_t(frames));
    for (int f = 0; f < frames; ++f)
        for (int i = 0; i < zb::frameLen; ++i)
            t.Frames[std::size_t(f)][std::size_t(i)] =
                std::sin(float(i) * 0.003f * (seed + 1) + float(f)) * (seed + 0.5f);
    t.Frames[0][0] = -0.0f;
    t.Frames[0][1] = 1e-40f;
    return t;
}

}  // namespace zbtest
