// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A zip read the way a streaming unzip reads it: local header after local
// header from the first byte. The package check reads the central
// directory; the MPC's unzip follows the local headers. Only a zip in which
// both give the same entries, in the same order, back to back, may be
// installed, or the two would unpack different files.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"

namespace zb {

struct zipListed {
    std::string name;
    std::uint64_t packed = 0, size = 0;
};

// Reads at an offset; fewer bytes only at the end.
using readAtFn = std::function<Result<std::size_t>(std::uint64_t offset, std::span<std::uint8_t> into)>;

// The central directory's entries, once every local header was found to
// agree with it; else what disagrees.
Result<std::vector<zipListed>> agreeingEntries(std::uint64_t size, const readAtFn& readAt);

}  // namespace zb
