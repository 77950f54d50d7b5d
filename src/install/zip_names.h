// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <string>
#include <string_view>

namespace zb {

// The cleaned path of an entry below the plugin folder, or empty when the
// name could leave that folder (absolute, "..", "../x") or holds a backslash.
std::string safeRest(std::string_view rest);

}  // namespace zb
