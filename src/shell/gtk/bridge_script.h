// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The page's side of the bridge (src/shell/gtk/bridge.js, compiled into the
// program), run before the page's own script in every load of the page (the
// contract is in shell/bridge.h). It talks to the
// shell through the script message handler "zb" with one JSON text per
// message: {"ready": true} once per page, then {"id", "name", "args"} per
// call; the shell answers through window.__zbNative.
#include <string_view>

namespace zb {

std::string_view bridgeScript();

}  // namespace zb
