// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/app_text.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>

namespace zb {

bool isTableID(const std::string& id) {
    return id.size() == 16 &&
           std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string base64(std::span<const std::uint8_t> bytes) {
    // Four characters for each group of three bytes begun: 4 bytes give 4 * ((4 + 2) / 3) = 8. The
    // NUL that EVP_EncodeBlock adds after them falls on the string's own terminator, so it needs
    // no room here.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::optional<std::vector<std::uint8_t>> unbase64(std::string_view text) {
    // EVP_DecodeBlock skips leading and trailing whitespace; the page sends none.
    if (text.size() % 4 != 0 || text.size() / 4 * 3 > std::size_t(INT_MAX)) return std::nullopt;
    if (!text.empty() && (text.front() <= ' ' || text.back() <= ' ')) return std::nullopt;
    // The most the text can hold, three bytes for four characters; the fill is cut off at the end.
    std::vector<std::uint8_t> out(text.size() / 4 * 3);
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    // The block decoder counts the "=" fill as zero bytes.
    std::size_t fill = 0;
    if (text.ends_with("==")) fill = 2;
    else if (text.ends_with("=")) fill = 1;
    // "TQ==" decodes to n = 3 with a fill of 2, which leaves the one byte "M".
    out.resize(static_cast<std::size_t>(n) - fill);
    return out;
}

}  // namespace zb
