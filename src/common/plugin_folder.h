// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The plugin's own folder name: the top folder of its release zips, and the
// folder it stands in under "VST2 Plugins" on every MPC.
namespace zb {

inline constexpr const char* pluginFolderName = "ZOLT - VST - ZOLT Borva";

}  // namespace zb
