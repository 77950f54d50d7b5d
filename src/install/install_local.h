#pragma once
// Installing a checked release into a folder that the PC reaches as a file
// system. The plugin folder is replaced whole through a staging folder
// beside it; until the new folder is complete the old one is not touched.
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

// ".zolt-borva-kept-" and the UTC time, such as 20261215T170000Z.
std::string keptFolderName();

std::string installedText(const std::string& version, const std::string& folder, bool usb);
std::string updatedText(const std::string& oldVersion, const std::string& newVersion, bool usb);

}  // namespace zb
