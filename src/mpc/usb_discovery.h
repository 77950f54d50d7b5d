// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Finds the MPC's drives and the installed plugin folders among the drives
// the computer shows (the MPC in Controller Mode over USB). Looks afresh on
// every call; a drive that can't be examined is simply left out.
#include <functional>
#include <string>
#include <vector>

namespace zb {

using labelFunc = std::function<std::string(const std::string& root)>;

// The roots that belong to an MPC: those named "MPC User" (any case) first,
// then those with a "VST2 Plugins" folder, each group in byte order.
std::vector<std::string> pickDrives(const std::vector<std::string>& roots, const labelFunc& label);
std::vector<std::string> mpcDrives();

// The plugin folders holding a plugin.json file, in the order of the roots.
std::vector<std::string> findFoldersIn(const std::vector<std::string>& roots);
std::vector<std::string> findFolders();

// root / "VST2 Plugins" / "ZOLT - VST - ZOLT Borva".
std::string pluginFolderOn(const std::string& root);

}  // namespace zb
