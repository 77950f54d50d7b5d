#pragma once
// Reads the user wavetables already in a plugin folder, by its names list.
#include <vector>

#include "common/result.h"
#include "device/slot_spec.h"
#include "device/target.h"
#include "library/entry.h"

namespace zb {

// Never fails: whatever can't be read or decoded is left out. Ordered by
// list, then slot; a slot listed twice comes back twice, in file order.
Result<std::vector<devTable>> readDevice(target& t, const slotSpec& spec);

}  // namespace zb
