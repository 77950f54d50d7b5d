#pragma once
#include <string>
#include <string_view>

namespace zb {

// A text in double quotes with backslash escapes for quotes, backslashes and
// unprintable characters (the %q of the messages). Invalid UTF-8 bytes show
// as \x escapes.
std::string quoted(std::string_view s);

}  // namespace zb
