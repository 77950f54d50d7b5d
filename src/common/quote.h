// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The two ways a text is quoted: for the user, and for a remote shell.
#include <string>
#include <string_view>

namespace zb {

// A text in double quotes with backslash escapes for quotes, backslashes and
// unprintable characters (the %q of the messages). Invalid UTF-8 bytes show
// as \x escapes.
std::string quoted(std::string_view s);

// s as one word for the remote shell: in single quotes, each single quote
// inside written as '\''.
std::string shellQuote(std::string_view s);

}  // namespace zb
