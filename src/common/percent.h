// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The share of long work done, as the user reads it: one rule for the
// window's stage lines and the console's progress line.
#include <string>
#include <string_view>

namespace zb {

// f (0 to 1) in whole percent: rounded down, held within 0 to 100.
int percentOf(double f);

// what, a blank, the share done and "%": "Installing ZOLT Borva 2.0.1... 45%".
// width pads the number on the left to that many places; the console's
// line, redrawn in place, pads to 3 ("installing  45%").
std::string stageLine(std::string_view what, double f, int width = 0);

}  // namespace zb
