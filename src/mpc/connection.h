// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How the plugin folder is reached: a folder on this computer (USB) or a
// folder on the MPC over SSH. The password lives in memory only.
#include <filesystem>
#include <string>

#include "common/result.h"
#include "device/target.h"

namespace zb {

struct connection {
    bool USB = false;    // "usb"
    std::string Folder;  // "folder": local for USB, on the MPC for SSH
    std::string Host;    // "host": the MPC's address, empty for USB
    std::string pw;      // never serialised, never saved
};

// The target for the connection; SSH host keys are checked against
// knownHosts. A dial error comes back in sentence case, without a full stop.
Result<targetPtr> open(const connection& c, const std::filesystem::path& knownHosts);

}  // namespace zb
