// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one type for a file's or a message's raw bytes, whatever reads or
// writes them: the file system, the WAV codec, a target, the PNG codec.
#include <cstdint>
#include <vector>

namespace zb {

using Bytes = std::vector<std::uint8_t>;

}  // namespace zb
