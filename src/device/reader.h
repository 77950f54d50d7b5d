#pragma once
// Reads the user wavetables already in a plugin folder, by its names list.
#include <vector>

#include "common/reporters.h"
#include "common/result.h"
#include "device/slot_spec.h"
#include "device/target.h"
#include "library/entry.h"

namespace zb {

// Fails only when interrupted: whatever can't be read or decoded is left
// out. Ordered by list, then slot; a slot listed twice comes back twice, in
// file order. Reports the place of each slot read as a share of all slots.
Result<std::vector<devTable>> readDevice(target& t, const slotSpec& spec, const progressReporter& progress = {});

}  // namespace zb
