// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The names and ids lists that a write stopped between two slots leaves:
// the new lines of the slots it put in place and the old lines of the slots
// it did not reach, so both lists stay true to the WAV files in the folder.
#include <string>

#include "common/result.h"

#include "device/slot_spec.h"
#include "device/target.h"

namespace zb {

struct slotLists {
    std::string names, ids;
};

// The lists after the first `done` slots (in slot order, U1-01 first) were
// written with the lines in `fresh`. Reads the old lists through the target;
// fails, saying why in words that follow "finishing the write: ", when they
// can't be read, have a line that is not a slot's, or don't name the same
// slots: then only the whole write makes them true.
Result<slotLists> listsAfterStop(target& t, const slotSpec& spec, const slotLists& fresh, int done);

}  // namespace zb
