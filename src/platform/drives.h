// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The places where the computer shows removable drives, and their labels.
// On Windows the drive letters C to Z; on Linux the mount points of real
// file systems under /media, /run/media and /mnt.
#include <string>
#include <vector>

namespace zb {

// Every root to look at, whether or not a drive is there.
std::vector<std::string> driveRoots();

// The drive's volume label, or "" when it has none or it can't be read.
std::string volumeLabel(const std::string& root);

}  // namespace zb
