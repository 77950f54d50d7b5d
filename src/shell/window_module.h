// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window lives in a module of its own (a shared object), loaded only
// when the window opens, so a console command never loads GTK or WebKit.
// The module exports one function, found by the name below: it runs the
// window for `service` until the window is closed, and fails, showing
// nothing, when there is no display. The module holds no copy of the
// program's core: all it uses is in the headers of src/common and
// src/shell, and the rest comes in through `service`, so the library, App
// and the interrupt watch stay the executable's, one of each.
#include "shell/bridge.h"

namespace zb {

using runWindowFunction = Status(shellService& service);
inline constexpr const char* runWindowName = "zbRunWindow";

// Where the executable looks for its module, relative to its own folder:
// under the install prefix (bin/../lib/zolt-borva-wm), then beside it (the
// build tree).
inline constexpr const char* windowModuleFolders[] = {"../lib/zolt-borva-wm", "."};

}  // namespace zb

extern "C" __attribute__((visibility("default"))) zb::Status zbRunWindow(zb::shellService& service);
