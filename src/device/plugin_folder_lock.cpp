// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/plugin_folder_lock.h"

#include <thread>

#include "platform/interrupt.h"
#include "platform/stream_file.h"

namespace zb {

namespace fs = std::filesystem;

// Finds the folder that holds a plugin folder and polls for an exclusive lock on it until a
// deadline. Trailing slashes are cut first because the parent path of "a/b/" would be "a/b", the
// plugin folder itself; a bare name gives ".".
fs::path pluginFolderParent(const fs::path& pluginFolder) {
    std::string s = pluginFolder.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    fs::path parent = fs::path(s).parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

Result<exclusiveLock> lockPluginFolder(const fs::path& pluginFolder, std::chrono::milliseconds wait) {
    const fs::path parent = pluginFolderParent(pluginFolder);
    if (auto st = makeFolders(parent); !st) return fail(st.error());
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (auto st = stopIfInterrupted(); !st) return fail(st.error());
        // An error ends the wait at once; an empty result means another holder, and is tried
        // again.
        auto got = exclusiveLock::tryTakeFolder(parent);
        if (!got) return fail(got.error());
        if (*got) return std::move(**got);
        // Tested after the attempt, so even a wait of zero tries once.
        if (std::chrono::steady_clock::now() >= until) return fail(pluginFolderBusy);
        // Short enough that an interrupt is heard at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace zb
