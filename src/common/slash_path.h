// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Lexical resolution of plugin-side names, shared by every kind of target.
// Names come from the plugin's own files, so a target only follows those that
// stay inside the folder holding the plugin folder.
#include <string>
#include <string_view>

#include "common/result.h"

namespace zb {

// A "/"-separated path cleaned without asking the file system: "." parts and
// doubled separators go, each ".." takes the part before it with it, leading
// ".." of a relative path stay, and "" becomes ".".
std::string cleanSlashPath(std::string_view p);

// The folder of a "/"-separated path ("." when it has no "/"), cleaned.
std::string slashDir(std::string_view p);

// base + "/" + name, cleaned; refused when the result lies outside the folder
// that holds base (base's parent). An empty base counts as ".".
Result<std::string> resolveName(std::string_view base, std::string_view name);

}  // namespace zb
