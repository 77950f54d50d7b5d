// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/config_dir.h"

#include <cstdlib>

namespace zb {

std::optional<std::filesystem::path> userConfigDir() {
    // XDG requires an absolute path; a relative one is ignored.
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && x[0] == '/') return std::filesystem::path(x);
    if (const char* h = std::getenv("HOME"); h && h[0] != '\0') return std::filesystem::path(h) / ".config";
    return std::nullopt;
}

}  // namespace zb
