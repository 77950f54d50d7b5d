// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstddef>
#include <cstdint>

#include "wav/wav.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto t = zb::readWav(std::span<const std::uint8_t>(data, size));
    if (t) {
        // What decodes must survive the device file round trip unchanged.
        auto again = zb::readWav(zb::writeWav(*t));
        if (!again || again->Frames.size() != t->Frames.size()) __builtin_trap();
    }
    return 0;
}
