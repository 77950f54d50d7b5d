// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What library.json holds: the lists, the last USB folder and SSH host, the
// dirty mark; a plain copy, shared by nothing.
#include <string>

#include "library/entry.h"

namespace zb {

// The library's state as the writer and the window see it.
struct librarySnapshot {
    listSet Lists;
    std::string USB;
    std::string Host;
    bool Dirty = false;
};

}  // namespace zb
