// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Installing a checked release into a folder that the PC reaches as a file
// system. The plugin folder is replaced whole through a staging folder
// beside it; until the new folder is complete the old one is not touched.
// An install holds the plugin folder's lock (device/plugin_folder_lock.h)
// for its whole length, so no write or other install runs meanwhile. A run
// killed between the two renames of the swap is finished or rolled back by
// the next install, update or check, which says which.
#include <filesystem>
#include <string>

#include "common/reporters.h"
#include "common/result.h"
#include "install/borva_zip.h"
#include "install/progress.h"

namespace zb {

// Makes drive/"VST2 Plugins" when missing, then installs into its
// "ZOLT - VST - ZOLT Borva".
Result<std::filesystem::path> installToDrive(const borvaZip& z, const std::filesystem::path& drive,
                                             const progressFn& f, const lineReporter& tell = {});

// Creates or replaces the plugin folder; returns its path. An old plugin
// that a failed install could not put back is never removed: it is moved
// to a ".zolt-borva-kept-<UTC time>" folder beside the plugins folder (not
// loaded as a plugin, removed by no install), and every message says
// where; tell, when given, hears it on success too.
Result<std::filesystem::path> installToFolder(const borvaZip& z, const std::filesystem::path& folder,
                                              const progressFn& f, const lineReporter& tell = {});

// Settles what an install stopped in its swap left beside the folder: the
// new plugin folder moved into place when it was complete, else the old one
// put back; told which. Does nothing while another run holds the plugin
// folder's lock. The text is empty unless an old plugin had to be kept
// elsewhere, which it then names.
Result<std::string> finishStoppedInstall(const std::filesystem::path& folder, const lineReporter& tell);

// ".zolt-borva-kept-" and the UTC time, such as 20261215T170000Z.
std::string keptFolderName();

std::string installedText(const std::string& version, const std::string& folder, bool usb);
std::string updatedText(const std::string& oldVersion, const std::string& newVersion, bool usb);

}  // namespace zb
