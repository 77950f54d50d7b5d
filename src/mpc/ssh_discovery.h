#pragma once
// What the MPC itself says over SSH: where the plugin is installed, which
// drive a new install goes to, and which generation of MPC it is.
#include <string>
#include <vector>

#include "common/result.h"
#include "mpc/ssh.h"

namespace zb {

// The installed plugin folders, in the order /storage, /nvme, /sdcard, /media/*,
// /mnt/*; empty when none or when the command could not run.
std::vector<std::string> findOnMPC(sshClient& c);

// The drive for a new install: the first of /storage, /nvme, /sdcard with a
// "VST2 Plugins" folder, else the first that exists.
Result<std::string> sshDrive(sshClient& c);

struct mpcGen {
    int gen = 0;
    std::string arch;  // as `uname -m` reported it
};
mpcGen sshGen(sshClient& c);

}  // namespace zb
