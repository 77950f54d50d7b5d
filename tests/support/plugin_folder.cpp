// SPDX-License-Identifier: GPL-3.0-or-later
#include "plugin_folder.h"

#include <nlohmann/json.hpp>

#include "device/slot_spec.h"
#include "test_support.h"

namespace zbtest {

// Builds on disk the plugin folder that device-side tests work on, and reads a folder tree back
// into a map that two moments can be compared by. The placeholder images hold plain text made from
// their own file names, so a test can recompute the bytes it expects without decoding a picture.
std::vector<std::uint8_t> emptyImage(const std::string& name) {
    std::string s = "the plugin's own " + name;
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

fs::path makePluginFolder(const fs::path& root, const std::string& userSlots) {
    fs::path plugin = root / "VST2 Plugins" / "ZOLT - VST - ZOLT Borva";
    fs::create_directories(plugin / "Plugin Skins");
    writeText(plugin / "plugin.json", R"({"name": "ZOLT Borva", "version": "1.4.2"})");
    writeText(plugin / "Plugin Skins" / "user_slots.json", userSlots.empty() ? zb::defaultSpecText : userSlots);
    for (const char* n : {"user_wt_empty.png", "user_name_empty_off.png", "user_name_empty_on.png"})
        writeBytes(plugin / "Plugin Skins" / n, emptyImage(n));
    return plugin;
}

std::string userSlotsWith(const std::string& key, const std::string& value) {
    // Parsing and dumping sorts the keys and lays the text out anew, so the result matches the
    // built-in text in meaning, not byte for byte.
    auto j = nlohmann::json::parse(zb::defaultSpecText);
    j[key] = value;
    return j.dump(2);
}

std::map<std::string, std::vector<std::uint8_t>> filesButStamps(const fs::path& folder) {
    std::map<std::string, std::vector<std::uint8_t>> out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file() && !e.path().string().ends_with("stamp.txt"))
            out[fs::relative(e.path(), folder).string()] = readBytes(e.path());
    return out;
}

}  // namespace zbtest
