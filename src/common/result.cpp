// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/result.h"

namespace zb {

// Only a first letter from a to z is raised; an empty message becomes a lone full stop.
std::string sentence(std::string_view message) {
    std::string s(message);
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
    s += '.';
    return s;
}

std::string sentence(const Error& e) { return sentence(e.message); }

}  // namespace zb
