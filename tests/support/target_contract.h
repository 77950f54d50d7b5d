// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The cases every kind of target must pass, written once so each kind runs
// the same table against a fresh plugin folder of its own.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "device/target.h"

namespace zbtest {

namespace fs = std::filesystem;

// A target on a fresh, empty plugin folder, with direct access to the real
// files. The plugin folder must lie at least two folders deep inside a
// folder of its own, so a name that escapes can be seen landing there.
// Names given to real, put and list are relative to the plugin folder and
// may begin with "../" (up to two levels).
struct targetUnderTest {
    std::unique_ptr<zb::target> t;
    // The file's bytes, or nothing when there is no such file.
    std::function<std::optional<std::vector<std::uint8_t>>(const std::string&)> real;
    // Puts a file in place, bypassing the target; makes missing folders.
    std::function<void(const std::string&, const std::vector<std::uint8_t>&)> put;
    // The entry names of a folder, sorted; empty when it is missing.
    std::function<std::vector<std::string>(const std::string&)> list;
    // The file's inode and modification time, which change whenever it is
    // written; nothing when there is no such file.
    std::function<std::optional<std::pair<std::uint64_t, std::int64_t>>(const std::string&)> identity;
    // Puts a symbolic link to an absolute path in place.
    std::function<void(const std::string&, const std::string&)> link;
};

using targetFactory = std::function<targetUnderTest()>;

struct targetCase {
    const char* name;
    std::function<void(targetUnderTest&)> run;
};

const std::vector<targetCase>& targetContractCases();

// Runs every case on a target of its own from make, each under its own trace.
void runTargetContract(const targetFactory& make);

// real, put and list on a local folder, for targets whose files this
// machine sees (a folder target, or an SSH server on this machine).
targetUnderTest onLocalFolder(const fs::path& pluginFolder, std::unique_ptr<zb::target> t);

}  // namespace zbtest
