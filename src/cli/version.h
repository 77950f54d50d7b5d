#pragma once
// What --version prints: the program's version, fixed by the build, and the
// versions of the libraries that matter to a bug report, asked of each
// library at run time (the ones actually loaded, not the ones built against).
#include <string>

namespace zb {

// The program's version as the build sets it, for example "0.1.0".
const char* programVersion();

// One line per item: "zolt-borva-wm 0.1.0", then "libssh ...", "libcurl ...",
// "libzip ...", "cairo ...", "OpenSSL ...", each ending in a line feed.
std::string versionText();

}  // namespace zb
