// SPDX-License-Identifier: GPL-3.0-or-later
#include <fmt/format.h>

#include "cli/console.h"

namespace zb {

namespace {

// The length of the UTF-8 sequence at s[i], or 0 when it is not one.
std::size_t sequenceAt(std::string_view s, std::size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >> 4) == 0xE ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    if (len == 0 || i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    return len;
}

}  // namespace

std::string shown(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = sequenceAt(s, i);
        // C1 controls (U+0080 to U+009F) act on terminals as their 7-bit forms do.
        bool c1 = len == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0;
        if (len > 1 && !c1) {
            out.append(s.substr(i, len));
            i += len;
        } else if (len == 1 && c >= 0x20 && c != 0x7F) {
            out += s[i++];
        } else if (c == '\n') {
            out += "\\n", ++i;
        } else if (c == '\r') {
            out += "\\r", ++i;
        } else if (c == '\t') {
            out += "\\t", ++i;
        } else if (c1) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned char>(s[i + 1])), i += 2;
        } else {
            out += fmt::format("\\x{:02x}", c), ++i;
        }
    }
    return out;
}

}  // namespace zb
