// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The plugin's slot name buttons, drawn in the built-in Titillium Web SemiBold.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "device/render/render_spec.h"

namespace zb {

struct rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const rgba&) const = default;
};

rgba hexColor(std::string_view text);

// The PNG of the off look, or of the on look when `on` is set.
Bytes renderButton(const buttonSpec& b, const std::string& text, bool on);

}  // namespace zb
