#pragma once
#include <string>
#include <string_view>

namespace zb {

// Lexical cleaning of a "/"-separated path: repeated slashes, "." and ".."
// resolved, no trailing slash; "." for an empty result.
std::string cleanPath(std::string_view p);

// The cleaned path of an entry below the plugin folder, or empty when the
// name could leave that folder (absolute, "..", "../x") or holds a backslash.
std::string safeRest(std::string_view rest);

}  // namespace zb
