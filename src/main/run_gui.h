// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <string>
#include <vector>

namespace zb {

// Opens the window and runs it until the user closes it; the exit status.
// The files named are offered to add to a list (see App's OpenedFiles).
int runGUI(const std::vector<std::string>& files);

}  // namespace zb
