// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Finds and loads the window's module (see shell/window_module.h) by the
// path of the running executable, never by the library search path, so
// the program uses the module installed with it. Loaded once and kept to
// the end of the process: GTK cannot be unloaded.
#include "common/result.h"
#include "shell/window_module.h"

namespace zb {

// Fails when the module is in none of its folders ("cannot open the window:
// its module ... is not installed ..."), or cannot be loaded or lacks its
// entry (the loader's reason).
Result<runWindowFunction*> loadWindow();

}  // namespace zb
