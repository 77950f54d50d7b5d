// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>

namespace zb {

// Makes a connected TCP socket notice a peer that vanished (switched off,
// cable pulled) within about half a minute instead of waiting forever.
void keepConnectionAlive(std::intptr_t socket);

}  // namespace zb
