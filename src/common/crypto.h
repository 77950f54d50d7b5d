// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/result.h"

namespace zb {

using Sha256 = std::array<std::uint8_t, 32>;

Sha256 sha256(const void* data, std::size_t size);

// Bytes from the operating system's secure random source.
Status secureRandom(void* out, std::size_t size);

std::string hexLower(const std::uint8_t* data, std::size_t size);

}  // namespace zb
