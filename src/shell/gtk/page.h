// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The page (src/frontend/index.html), compiled into the program.
#include <string_view>

namespace zb {

std::string_view pageHtml();

}  // namespace zb
