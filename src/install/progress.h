// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Counts the bytes that pass and reports the fraction of a known total.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "common/result.h"

namespace zb {

using progressFn = std::function<void(double)>;

struct progress {
    // The stream read from: fills the buffer, gives the count (0 at the end).
    std::function<Result<std::size_t>(std::span<std::uint8_t>)> r;
    std::int64_t n = 0;
    std::int64_t size = 0;  // 0 or less: not announced, no reports
    progressFn f;

    // Reports after every read, the empty one at the end too; the fraction
    // is not clamped, so more bytes than announced give more than 1.
    Result<std::size_t> read(std::span<std::uint8_t> buf) {
        auto got = r(buf);
        count(got ? *got : 0);
        return got;
    }

    void count(std::size_t k) {
        n += static_cast<std::int64_t>(k);
        if (size > 0 && f) f(static_cast<double>(n) / static_cast<double>(size));
    }
};

}  // namespace zb
