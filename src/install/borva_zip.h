// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "common/result.h"

namespace zb {

// A downloaded release zip that was checked for the chosen Gen.
struct borvaZip {
    std::filesystem::path Path;
    std::string Prefix;   // the plugin folder inside the zip, ending in "/"
    std::string Version;  // as the zip's mpc-plugin.json states it
    std::int64_t Size = 0;
    std::int64_t Unpacked = 0;  // uncompressed bytes under Prefix
};

// Checks that the zip is a ZOLT Borva release for the Gen with user slots.
Result<borvaZip> checkBorvaZip(const std::filesystem::path& path, int gen);

}  // namespace zb
