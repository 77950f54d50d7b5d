// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The button font, Titillium Web SemiBold (SIL Open Font License 1.1),
// compiled into the program from third_party/fonts.
#include <cstdint>
#include <span>

namespace zb {

std::span<const std::uint8_t> buttonFontData();

}  // namespace zb
