// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The folders that hold a release while it is downloaded and installed.
// Each belongs to one process, which holds a lock inside it while it lives;
// a folder whose process ended without removing it (killed, or forced to
// end) is removed by the next download of any process.
#include <filesystem>
#include <optional>

#include "common/result.h"
#include "platform/files.h"

namespace zb {

// A fresh "zolt-borva-download-<process id>-..." folder in the system's
// temporary folder, removed with all it holds when the object goes.
class downloadFolder {
public:
    // Removes the download folders of ended processes first.
    static Result<downloadFolder> make();
    downloadFolder(downloadFolder&& o) noexcept : path_(std::move(o.path_)), owner_(std::move(o.owner_)) {
        o.path_.clear();
    }
    downloadFolder& operator=(downloadFolder&&) = delete;
    downloadFolder(const downloadFolder&) = delete;
    ~downloadFolder();
    const std::filesystem::path& path() const { return path_; }

private:
    downloadFolder(std::filesystem::path p, exclusiveLock owner) : path_(std::move(p)), owner_(std::move(owner)) {}
    std::filesystem::path path_;
    std::optional<exclusiveLock> owner_;
};

// Removes the download folders in the folder whose processes have ended;
// a folder of a live process, or of another user, stays.
void removeEndedDownloads(const std::filesystem::path& temp);

}  // namespace zb
