// SPDX-License-Identifier: GPL-3.0-or-later
#include "install/download_folder.h"

#include <string>

#include "platform/process.h"
#include "platform/stream_file.h"

namespace zb {

namespace fs = std::filesystem;

namespace {

constexpr const char* prefix = "zolt-borva-download-";
// The owner's lock: made under another name and renamed once it is held,
// so a lock file seen free is never one whose owner is about to take it.
constexpr const char* ownerName = "owner";
constexpr const char* ownerNewName = "owner.new";

// The process id in a download folder's name; 0 when there is none.
long ownerOf(const std::string& name) {
    std::string rest = name.substr(std::string(prefix).size());
    long pid = 0;
    std::size_t i = 0;
    for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9' && pid < 100000000; ++i) pid = pid * 10 + (rest[i] - '0');
    return i > 0 && i < rest.size() && rest[i] == '-' ? pid : 0;
}

bool ended(const fs::path& folder) {
    if (pathPresent(folder / ownerName)) {
        auto lock = exclusiveLock::tryTake(folder / ownerName);
        return lock && *lock;
    }
    // Not yet locked, or made before owners locked: the process tells.
    return processEnded(ownerOf(folder.filename().string()));
}

}  // namespace

void removeEndedDownloads(const fs::path& temp) {
    std::error_code ec;
    for (fs::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path p = it->path();
        if (!p.filename().string().starts_with(prefix) || !ownFolder(p) || !ended(p)) continue;
        std::error_code gone;
        fs::remove_all(p, gone);
    }
}

Result<downloadFolder> downloadFolder::make() {
    std::error_code ec;
    if (auto temp = fs::temp_directory_path(ec); !ec) removeEndedDownloads(temp);
    auto made = makeTempFolder(std::string(prefix) + std::to_string(thisProcessID()) + "-");
    if (!made) return fail(made.error());
    auto undo = [&] {
        std::error_code gone;
        fs::remove_all(*made, gone);
    };
    auto lock = exclusiveLock::tryTake(*made / ownerNewName);
    if (!lock || !*lock) {
        undo();
        return fail(lock ? Error{"can't lock " + (*made / ownerNewName).string()} : lock.error());
    }
    if (auto st = movePath(*made / ownerNewName, *made / ownerName); !st) {
        undo();
        return fail(st.error());
    }
    return downloadFolder(std::move(*made), std::move(**lock));
}

downloadFolder::~downloadFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace zb
