// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the MPC itself says over SSH: where the plugin is installed, which
// drive a new install goes to, and which generation of MPC it is.
#include <string>
#include <vector>

#include "common/result.h"
#include "mpc/ssh.h"

namespace zb {

// The installed plugin folders, in the order /storage, /nvme, /sdcard, /media/*,
// /mnt/*; empty when none or when the command could not run. A path comes
// back whole whatever it holds, line feeds included.
std::vector<std::string> findOnMPC(sshClient& c);

// Of the folders findOnMPC found, the first that can be written to: one on
// a drive whose name holds a line feed or another control character cannot
// (lists of paths and checksums over SSH are line by line). Fails naming
// that drive when every folder found is on such a drive; empty when none
// was found.
Result<std::string> usableOnMPC(const std::vector<std::string>& folders);

// The drive for a new install: the first of /storage, /nvme, /sdcard with a
// "VST2 Plugins" folder, else the first that exists.
Result<std::string> sshDrive(sshClient& c);

struct mpcGen {
    int gen = 0;
    std::string arch;  // as `uname -m` reported it
};
mpcGen sshGen(sshClient& c);

}  // namespace zb
