// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The lock that a change of a plugin folder on a drive holds for its whole
// length: a write of the user slots, an install or an update. It is taken on
// the folder that holds the plugin folder (where the install's staging
// folder lies too, and which an install never replaces), shared by every
// process and every window; it makes no file, and a killed holder releases
// it. Reads never take it, so it never keeps a window or a command from
// starting.
#include <chrono>
#include <filesystem>

#include "common/result.h"
#include "platform/files.h"

namespace zb {

// The error of a change that found the plugin folder held by another.
inline constexpr const char* pluginFolderBusy = "another write to this MPC is running";

// Takes the lock of the plugin folder, making the folder that holds it when
// missing; waits up to wait while another holds it, then fails with
// pluginFolderBusy. An interrupt ends the wait at once with "interrupted".
Result<exclusiveLock> lockPluginFolder(const std::filesystem::path& pluginFolder,
                                  std::chrono::milliseconds wait = std::chrono::seconds(5));

// The folder that holds the plugin folder, a trailing separator ignored.
std::filesystem::path pluginFolderParent(const std::filesystem::path& pluginFolder);

}  // namespace zb
