// SPDX-License-Identifier: GPL-3.0-or-later
#include <array>
#include <bit>
#include <cstring>

#include "common/crypto.h"
#include "wav/wav.h"

namespace zb {

namespace {

// Turns a table into the bytes of a WAV file, checks given bytes against that layout, and derives
// an ID from bytes by hashing them. Writing and checking take their first 44 bytes from the same
// helper, so they agree on the header. Integers are stored low byte first by shifting, whatever
// the host's byte order.
void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

// The 44 bytes before a table's frames.
std::array<std::uint8_t, 44> headerOf(const table& t) {
    const std::uint32_t dataSize = static_cast<std::uint32_t>(t.Frames.size() * frameBytes);
    std::array<std::uint8_t, 44> out{};
    std::uint8_t* h = out.data();
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out the file's first 8 bytes: one frame gives 8192 data bytes, so 8228
    // here in a file of 8236.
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
    return out;
}

}  // namespace

Bytes writeWav(const table& t) {
    const auto header = headerOf(t);
    Bytes out(header.size() + t.Frames.size() * frameBytes);
    std::memcpy(out.data(), header.data(), header.size());
    std::uint8_t* p = out.data() + header.size();
    // WAV samples are little-endian, so on such a host a frame's memory already has the file's
    // byte order.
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

bool writesAs(const table& t, std::span<const std::uint8_t> bytes) {
    const auto header = headerOf(t);
    // The size is compared first, so neither this memcmp nor those per frame can read past the
    // input.
    if (bytes.size() != header.size() + t.Frames.size() * frameBytes ||
        std::memcmp(bytes.data(), header.data(), header.size()) != 0)
        return false;
    if constexpr (std::endian::native != std::endian::little) return writeWav(t) == Bytes(bytes.begin(), bytes.end());
    const std::uint8_t* p = bytes.data() + header.size();
    for (const auto& fr : t.Frames) {
        // Compares bit patterns, not values: 0.0 and -0.0 count as different.
        if (std::memcmp(p, fr.data(), frameBytes) != 0) return false;
        p += frameBytes;
    }
    return true;
}

std::string tableID(std::span<const std::uint8_t> bytes) {
    Sha256 d = sha256(bytes.data(), bytes.size());
    return hexLower(d.data(), 8);
}

}  // namespace zb
