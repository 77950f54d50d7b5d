// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The MPC's two generations and their processors: Gen 1 runs "armv7",
// Gen 2 "aarch64"; the plugin is built for each.
#include <string>

namespace zb {

// The MPC's generation from its processor name: 1, 2, or 0 when unknown.
int genOfArch(const std::string& arch);
// The processor name of a generation ("armv7", "aarch64"), "" for others.
std::string archOfGen(int gen);

}  // namespace zb
