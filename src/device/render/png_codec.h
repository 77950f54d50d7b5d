// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// PNG files of 8-bit images, through libpng.
#include <cstdint>
#include <vector>

#include "common/bytes.h"
#include "common/result.h"

namespace zb {

// Truecolour without alpha (PNG colour type 2) from R G B bytes.
Bytes encodePngRGB(const std::uint8_t* rgb, int width, int height);

// Truecolour with straight alpha (colour type 6) from R G B A bytes.
Bytes encodePngRGBA(const std::uint8_t* rgba, int width, int height);

struct pngImage {
    int width = 0;
    int height = 0;
    int colorType = 0;               // as stored in the file's header
    std::vector<std::uint8_t> rgba;  // straight alpha, row after row
};

Result<pngImage> decodePng(const Bytes& file);

}  // namespace zb
