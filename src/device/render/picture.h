// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The plugin's wavetable picture: a waterfall of slices with one glowing wave.
#include <vector>

#include "common/bytes.h"
#include "device/render/render_spec.h"
#include "wav/table.h"

namespace zb {

// The PNG of the whole strip: Frames cells of W x H, one under the other,
// the highlighted wave moving from the first frame to the last. The cells
// may be drawn on up to threads threads at once, the same to the byte.
Bytes renderStrip(const pictureSpec& p, const std::vector<frame>& frames, unsigned threads = 1);

// The PNG of one W x H picture with the highlighted wave at the middle.
Bytes renderStripAt(const pictureSpec& p, const std::vector<frame>& frames);

// The picture of renderStripAt as a thumbnail to be shown covering w x h
// pixels: scaled down (never up) until it just covers them, at most 2w x 2h
// whatever its shape, with no more supersampling, slices or mesh points
// than show at that size. Its cost is bounded by w and h alone.
pictureSpec thumbnailSpec(const pictureSpec& p, int w, int h);
Bytes renderThumbnail(const pictureSpec& p, const std::vector<frame>& frames, int w, int h);

}  // namespace zb
