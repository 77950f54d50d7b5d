/*
 * Maps architecture names to a Gen and back to one name per Gen (armv7l gives 1, which gives
 * armv7); unknown input yields 0 or empty text.
 */
#pragma once
#include <string>
#include <string_view>

namespace zb::installgen {

inline int genOfArch(std::string_view arch) {
    if (arch == "armv7" || arch == "armv7l" || arch == "armv8l") return 1;
    if (arch == "aarch64" || arch == "arm64") return 2;
    return 0;
}

inline std::string archOfGen(int gen) { return gen == 1 ? "armv7" : gen == 2 ? "aarch64" : ""; }

}  // namespace zb::installgen

namespace zb {
using installgen::archOfGen;
using installgen::genOfArch;
}  // namespace zb
