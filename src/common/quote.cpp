// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/quote.h"

#include <unicode/uchar.h>

#include <cstdio>

namespace zb {

namespace {

bool printable(char32_t c) {
    if (c == ' ') return true;
    auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
    return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK)) != 0;
}

// One UTF-8 character at s[i]; false for an invalid byte.
bool decode(std::string_view s, std::size_t& i, char32_t& c) {
    auto b0 = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the length; 0 marks a stray continuation byte or 0xF8 and
    // above. The length is held against the end before further bytes are read.
    int len = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) return false;
    c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (int k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if ((b & 0xC0) != 0x80) return false;
        c = (c << 6) | (b & 0x3F);
    }
    // The smallest value each length may carry, indexed by length: C0 80 decodes to 0 in two
    // bytes, below 0x80, so it is refused as overlong.
    static constexpr char32_t minOf[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < minOf[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    // Moved only on success, so after a failure the caller still finds the bad byte at s[i].
    i += static_cast<std::size_t>(len);
    return true;
}

}  // namespace

std::string quoted(std::string_view s) {
    std::string out = "\"";
    char buf[16];
    for (std::size_t i = 0; i < s.size();) {
        std::size_t start = i;
        char32_t c = 0;
        if (!decode(s, i, c)) {
            // One byte is escaped at a time: a text ending in E2 82 gives \xe2\x82.
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i]));
            out += buf;
            ++i;
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\a': out += "\\a"; continue;
            case '\b': out += "\\b"; continue;
            case '\f': out += "\\f"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\v': out += "\\v"; continue;
            default: break;
        }
        if (printable(c)) {
            out.append(s.substr(start, i - start));
        } else if (c < 0x80) {
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
            out += buf;
        } else if (c < 0x10000) {
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
            out += buf;
        } else {
            std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(c));
            out += buf;
        }
    }
    out += '"';
    return out;
}

// A single quote closes the quoted run, adds an escaped quote and opens a new run: it's becomes
// 'it'\''s'. Empty text gives '', still one word.
std::string shellQuote(std::string_view s) {
    std::string q = "'";
    for (char ch : s) {
        if (ch == '\'')
            q += "'\\''";
        else
            q += ch;
    }
    q += '\'';
    return q;
}

}  // namespace zb
