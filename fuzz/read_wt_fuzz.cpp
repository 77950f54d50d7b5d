// SPDX-License-Identifier: GPL-3.0-or-later
// The .wt reader: whatever the header claims, nothing is read past the
// input and what decodes is a table the device file can hold.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "wav/wav.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    auto t = zb::readWt(bytes);
    if (t) {
        if (t->Frames.empty() || t->Frames.size() > zb::frameLimit) __builtin_trap();
        for (const auto& f : t->Frames)
            for (float v : f)
                if (!std::isfinite(v)) __builtin_trap();
        auto again = zb::readWav(zb::writeWav(*t));
        if (!again || again->Frames != t->Frames) __builtin_trap();
        auto same = zb::readWavetable(bytes);
        if (!same || same->Frames != t->Frames) __builtin_trap();
    }
    return 0;
}
