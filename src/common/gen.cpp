// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/gen.h"

#include <array>
#include <utility>

namespace zb {

int genOfArch(const std::string& arch) {
    static constexpr std::array<std::pair<const char*, int>, 5> table = {
        {{"armv7", 1}, {"armv7l", 1}, {"armv8l", 1}, {"aarch64", 2}, {"arm64", 2}}};
    // Names must match exactly, including case; "armv7l" gives 1.
    for (const auto& [name, gen] : table)
        if (arch == name) return gen;
    return 0;
}

// Not a full inverse of genOfArch: "arm64" gives 2, but 2 gives back "aarch64".
std::string archOfGen(int gen) {
    if (gen == 1) return "armv7";
    if (gen == 2) return "aarch64";
    return "";
}

}  // namespace zb
