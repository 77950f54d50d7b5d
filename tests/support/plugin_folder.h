// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A plugin folder as an MPC drive holds it, for tests of the device side.
#include <filesystem>
#include <string>
#include <vector>

namespace zbtest {

namespace fs = std::filesystem;

// Makes root/VST2 Plugins/ZOLT - VST - ZOLT Borva with plugin.json, the
// built-in user_slots.json (or the given text) and the plugin's three empty
// images, and returns its path.
fs::path makePluginFolder(const fs::path& root, const std::string& userSlots = "");

// The bytes that makePluginFolder puts in each empty image.
std::vector<std::uint8_t> emptyImage(const std::string& name);

}  // namespace zbtest
