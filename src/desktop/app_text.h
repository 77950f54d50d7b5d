// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Checks and encodings for what crosses the bridge as text: table ids that
// come from the page, and bytes as standard Base64 (RFC 4648, "=" fill).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zb {

// Whether the text is a table id (16 lowercase hex digits), so it can
// become part of a file path.
bool isTableID(const std::string& id);

std::string base64(std::span<const std::uint8_t> bytes);
// None when the text is not Base64 (whitespace included).
std::optional<std::vector<std::uint8_t>> unbase64(std::string_view text);

struct table;
// A table's frames for the page to play: their 32-bit floats, little-endian,
// in Base64.
std::string samplesForPage(const table& t);

}  // namespace zb
