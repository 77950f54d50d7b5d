// SPDX-License-Identifier: GPL-3.0-or-later
// The chunk walk with the frame sizes WAVs declare (clm and srge chunks) or
// that are asked for, and the whole-sound reading beside it. The first two
// bytes pick the frame size asked for (0: the file's); the rest is the file.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "wav/wav.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t asked = std::size_t(data[0] | data[1] << 8);
    const std::span<const std::uint8_t> bytes(data + 2, size - 2);
    auto t = zb::readWav(bytes, asked);
    if (t) {
        if (t->Frames.empty() || t->Frames.size() > zb::frameLimit) __builtin_trap();
        for (const auto& f : t->Frames)
            for (float v : f)
                if (!std::isfinite(v)) __builtin_trap();
        // Told apart by content, a WAV reads the same through either door.
        auto same = zb::readWavetable(bytes, asked);
        if (!same || same->Frames != t->Frames || same->Note != t->Note) __builtin_trap();
    }
    auto s = zb::readWavSound(bytes);
    if (s && !(s->Rate > 0)) __builtin_trap();
    return 0;
}
