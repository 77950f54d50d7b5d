// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A plugin folder as an MPC drive holds it, for tests of the device side.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zbtest {

namespace fs = std::filesystem;

// Makes root/VST2 Plugins/ZOLT - VST - ZOLT Borva with plugin.json, the
// built-in user_slots.json (or the given text) and the plugin's three empty
// images, and returns its path.
fs::path makePluginFolder(const fs::path& root, const std::string& userSlots = "");

// The built-in user_slots.json with one top-level text changed.
std::string userSlotsWith(const std::string& key, const std::string& value);

// Every file beneath folder (the folder that holds the plugin folders) by
// its relative path, but the stamps, which are new on every write.
std::map<std::string, std::vector<std::uint8_t>> filesButStamps(const fs::path& folder);

// The bytes that makePluginFolder puts in each empty image.
std::vector<std::uint8_t> emptyImage(const std::string& name);

}  // namespace zbtest
