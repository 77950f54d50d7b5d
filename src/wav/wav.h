#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "wav/table.h"

namespace zb {

using Bytes = std::vector<std::uint8_t>;

// Decodes any accepted WAV encoding into whole mono frames; never reads
// past the input, whatever its size fields claim.
Result<table> readWav(std::span<const std::uint8_t> bytes);

// The device WAV file: mono 32-bit float, 44100 Hz, 44-byte header.
Bytes writeWav(const table& t);

// 16 lowercase hex digits: the first 8 bytes of the SHA-256 of the bytes.
std::string tableID(std::span<const std::uint8_t> bytes);

}  // namespace zb
