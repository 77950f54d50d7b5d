// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <string>
#include <string_view>

namespace zb {

struct versionFile {
    std::string version;
    std::string arch;
};

// The text members version and arch of a JSON object, names matched
// without regard to case; anything unreadable leaves them empty.
versionFile readVersionFile(std::string_view json);

// The text member name of a JSON object, matched the same way.
std::string readPluginName(std::string_view json);

}  // namespace zb
