// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// /proc/self/mountinfo and udev's /dev/disk/by-label, read for drive
// discovery.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zb {

struct mountEntry {
    std::string point;   // where it is mounted
    std::string type;    // file system type
    std::string source;  // the device, such as /dev/sdb1
};

std::vector<mountEntry> parseMountinfo(std::string_view text);

// The mount points of real file systems strictly below /media, /run/media
// or /mnt, in byte order, each once.
std::vector<std::string> driveRootsIn(const std::vector<mountEntry>& mounts);

// A name in /dev/disk/by-label with udev's \xHH escapes decoded.
std::string decodeUdevName(std::string_view name);

// The label of the file system mounted at root, from the links in byLabel
// that lead to its device; "" when none does.
std::string labelIn(const std::string& root, const std::vector<mountEntry>& mounts,
                    const std::filesystem::path& byLabel);

}  // namespace zb
