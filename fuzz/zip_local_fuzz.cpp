// SPDX-License-Identifier: GPL-3.0-or-later
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "install/zip_local.h"

// Serves the fuzz input to the entry listing through a read callback, and traps if the listed
// entries add up to more bytes than the input holds.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto readAt = [&](std::uint64_t off, std::span<std::uint8_t> into) -> zb::Result<std::size_t> {
        // Without this return, the unsigned size - off below would wrap for an offset past the
        // end.
        if (off >= size) return 0;
        std::size_t n = std::min<std::size_t>(into.size(), size - off);
        std::memcpy(into.data(), data + off, n);
        return n;
    };
    auto listed = zb::agreeingEntries(size, readAt);
    if (!listed) return 0;
    // Entries that agree lie back to back inside the input.
    std::uint64_t total = 0;
    for (const auto& e : *listed) {
        // A 5-byte name with 10 packed bytes adds 45.
        total += 30 + e.name.size() + e.packed;
        if (total > size) __builtin_trap();
    }
    return 0;
}
