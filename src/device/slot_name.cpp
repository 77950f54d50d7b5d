// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/slot_name.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <vector>

namespace zb {

std::string slotID(int list, int slot) { return fmt::format("U{}-{:02d}", list, slot); }

std::string writtenName(std::string_view name) {
    constexpr int limit = 15;
    // Each character's byte offset, so the cut keeps the bytes as they are
    // (an invalid byte counts as one character).
    struct ch {
        std::size_t at, end;
        UChar32 c;
    };
    std::vector<ch> chars;
    const auto* s = reinterpret_cast<const std::uint8_t*>(name.data());
    const auto n = static_cast<std::int32_t>(name.size());
    for (std::int32_t i = 0; i < n;) {
        std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(s, i, n, c);
        chars.push_back({std::size_t(start), std::size_t(i), c});
    }
    if (chars.size() <= std::size_t(limit)) return std::string(name);

    std::size_t first = 0, last = limit;
    auto space = [&](std::size_t k) { return chars[k].c >= 0 && u_isUWhiteSpace(chars[k].c); };
    while (first < last && space(first)) ++first;
    while (last > first && space(last - 1)) --last;
    if (first == last) return {};
    return std::string(name.substr(chars[first].at, chars[last - 1].end - chars[first].at));
}

}  // namespace zb
