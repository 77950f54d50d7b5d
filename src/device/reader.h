// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reads the user wavetables already in a plugin folder, by its names list.
#include <functional>
#include <vector>

#include "common/reporters.h"
#include "common/result.h"
#include "device/slot_spec.h"
#include "device/target.h"
#include "library/entry.h"

namespace zb {

// Fails when interrupted or when the names list is too long to read (then
// nothing is read); whatever else can't be read or decoded is left out.
// Ordered by list, then slot; a slot listed more than once comes back once,
// with its last line's name. Reports the place of each slot read as a share
// of all slots.
Result<std::vector<devTable>> readDevice(target& t, const slotSpec& spec, const progressReporter& progress = {});

// The same, handing each table to `each` as soon as it is read, so no more
// than one is held; a failure of `each` ends the read with its error. Tells
// how many tables were handed on.
Result<int> readDeviceEach(target& t, const slotSpec& spec, const std::function<Status(devTable&&)>& each,
                           const progressReporter& progress = {});

}  // namespace zb
