#pragma once
// The plugin's wavetable picture: a waterfall of slices with one glowing wave.
#include <vector>

#include "device/slot_spec.h"
#include "wav/table.h"

namespace zb {

// The PNG of the whole strip: Frames cells of W x H, one under the other,
// the highlighted wave moving from the first frame to the last.
Bytes renderStrip(const pictureSpec& p, const std::vector<frame>& frames);

// The PNG of one W x H picture with the highlighted wave at the middle.
Bytes renderStripAt(const pictureSpec& p, const std::vector<frame>& frames);

}  // namespace zb
