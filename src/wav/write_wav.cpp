// SPDX-License-Identifier: GPL-3.0-or-later
#include <bit>
#include <cstring>

#include "common/crypto.h"
#include "wav/wav.h"

namespace zb {

namespace {

void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

}  // namespace

Bytes writeWav(const table& t) {
    const std::uint32_t dataSize = static_cast<std::uint32_t>(t.Frames.size() * frameBytes);
    Bytes out(44 + std::size_t(dataSize));
    std::uint8_t* h = out.data();
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, 36 + dataSize);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 3);
    put16(h + 22, 1);
    put32(h + 24, 44100);
    put32(h + 28, 176400);
    put16(h + 32, 4);
    put16(h + 34, 32);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, dataSize);
    std::uint8_t* p = h + 44;
    if constexpr (std::endian::native == std::endian::little) {
        for (const auto& fr : t.Frames) {
            std::memcpy(p, fr.data(), frameBytes);
            p += frameBytes;
        }
    } else {
        for (const auto& fr : t.Frames)
            for (float s : fr) {
                put32(p, std::bit_cast<std::uint32_t>(s));
                p += 4;
            }
    }
    return out;
}

std::string tableID(std::span<const std::uint8_t> bytes) {
    Sha256 d = sha256(bytes.data(), bytes.size());
    return hexLower(d.data(), 8);
}

}  // namespace zb
