// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <string>

namespace zb {

// Library messages start with a capital ("Operation timed out", "Not a zip
// archive"); ours don't. Abbreviations such as "SSL" or "CRC" stay.
inline std::string lowerFirst(std::string s) {
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z'))
        s[0] = static_cast<char>(s[0] - 'A' + 'a');
    return s;
}

}  // namespace zb
