// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>

namespace zb {

// Makes a connected TCP socket notice a peer that vanished (switched off,
// cable pulled) within about half a minute instead of waiting forever.
void keepConnectionAlive(std::intptr_t socket);

// Sends the acknowledgement of what the socket received so far now, rather
// than after the delay the system may hold it for. Does nothing where the
// system has no such switch.
void acknowledgeNow(std::intptr_t socket);

// Waits up to ms milliseconds for the socket to have something to read (or
// an error to tell); false when the time ran out.
bool waitReadable(std::intptr_t socket, int ms);

}  // namespace zb
