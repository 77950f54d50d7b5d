// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The files the program was started with, as a file manager's "Open with"
// names them: the page offers them once, to add to a list of the user's
// choice.
#include <string>
#include <vector>

#include "shell/bridge.h"

namespace zb {

// The opened files still waiting: those that can be read, by their whole
// path, and those that can't, as "<path>: <why>" (no such file, a folder,
// no permission). Both empty once added.
struct openedFiles {
    std::vector<std::string> Files;
    std::vector<std::string> Unreadable;
};

json toJson(const openedFiles& o);

// Why the file can't be offered, or empty when it can be read. Opens it
// without waiting (a pipe is refused, never read).
std::string unreadableWhy(const std::string& path);

}  // namespace zb
