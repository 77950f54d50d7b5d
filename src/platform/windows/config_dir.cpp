// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/config_dir.h"

#include <shlobj.h>
#include <windows.h>

namespace zb {

// Asks the shell for the roaming application data folder; its string is freed on both paths, after
// being copied on success.
std::optional<std::filesystem::path> userConfigDir() {
    PWSTR path = nullptr;
    if (SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &path) != S_OK) {
        CoTaskMemFree(path);
        return std::nullopt;
    }
    std::filesystem::path p(path);
    CoTaskMemFree(path);
    return p;
}

}  // namespace zb
