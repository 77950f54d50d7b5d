// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <filesystem>
#include <optional>

namespace zb {

// The user's configuration folder as the platform defines it (on Linux
// $XDG_CONFIG_HOME or ~/.config, on Windows the roaming application data).
std::optional<std::filesystem::path> userConfigDir();

}  // namespace zb
