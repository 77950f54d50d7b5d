// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the console needs to know of standard error to draw a progress line.

namespace zb {

// True when standard error is a terminal that takes carriage return and
// erase-line.
bool stderrIsTerminal();

// Its width in columns, 0 when it can't be told.
int stderrColumns();

}  // namespace zb
