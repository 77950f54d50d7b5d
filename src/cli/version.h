// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What --version prints: the program's version, fixed by the build, and the
// versions of the libraries that matter to a bug report as the program was
// built against them (from their headers). Asking a library would load it,
// and a command loads a library only when it uses it.
#include <string>

namespace zb {

// The program's version as the build sets it, for example "0.1.0".
const char* programVersion();

// One line per item: "zolt-borva-wm 0.1.0", "built with:", then
// "libssh ...", "libcurl ...", "libzip ...", "cairo ...", "OpenSSL ...",
// each ending in a line feed.
std::string versionText();

}  // namespace zb
