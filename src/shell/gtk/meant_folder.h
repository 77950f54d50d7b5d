// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The folder a user meant in GTK's folder chooser. A path typed in its
// location bar is completed inline with the folder's only subfolder (or the
// common start of its subfolders' names), and Return accepts the completed
// text: ".../ZOLT - VST - ZOLT Borva" comes back as ".../ZOLT - VST - ZOLT
// Borva/Plugin Skins", or as ".../P" for "Plugin Skins" and "Presets" (a
// folder GTK then makes). The chooser's current folder stays where it was,
// so it tells nothing of what was typed. Looks at the file system only.
#include <filesystem>
#include <string>

namespace zb {

// The folder to use for `chosen`, the chooser's answer, the first rule that
// applies deciding:
// 1. a plugin folder (one holding plugin.json) is taken as chosen;
// 2. a path inside a plugin folder means the nearest plugin folder above it;
// 3. a path that does not exist means the nearest folder above it that does;
// 4. anything else is taken as chosen.
// An empty `chosen` (a cancelled chooser) stays empty.
std::string meantFolder(const std::string& chosen);

// GTK makes the folder a typed path was completed to when there was none
// (".../P"). Removes `chosen` when it is such a folder: empty, changed last
// since `shown` (the chooser's opening), and inside `meant`, the plugin
// folder that meantFolder found above it. Anything else stays.
void removeMadeFolder(const std::string& chosen, const std::string& meant, std::filesystem::file_time_type shown);

}  // namespace zb
