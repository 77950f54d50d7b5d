// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/percent.h"

#include <fmt/format.h>

#include <algorithm>

namespace zb {

// The cast cuts the fraction off before the clamp: 0.459 gives 45, and 1.2 gives 120, then 100.
int percentOf(double f) { return std::clamp(static_cast<int>(f * 100.0), 0, 100); }

std::string stageLine(std::string_view what, double f, int width) {
    return fmt::format("{} {:{}}%", what, percentOf(f), width);
}

}  // namespace zb
