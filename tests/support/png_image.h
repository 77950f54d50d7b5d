// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Looking at rendered PNGs in tests: decode, then read pixels.
#include <gtest/gtest.h>

#include "device/render/png_codec.h"

namespace zbtest {

inline zb::pngImage decoded(const zb::Bytes& png) {
    auto img = zb::decodePng(png);
    EXPECT_TRUE(img.has_value()) << (img ? "" : img.error().message);
    return img ? *img : zb::pngImage{};
}

// The RGBA of pixel (x, y), straight alpha.
inline const std::uint8_t* px(const zb::pngImage& img, int x, int y) {
    return &img.rgba[(std::size_t(y) * std::size_t(img.width) + std::size_t(x)) * 4];
}

}  // namespace zbtest
