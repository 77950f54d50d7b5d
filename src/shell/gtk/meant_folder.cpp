// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/gtk/meant_folder.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace zb {

namespace fs = std::filesystem;

namespace {

bool isPluginFolder(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p / "plugin.json", ec);
}

// Without "." or ".." and without a closing separator.
fs::path clean(const std::string& p) {
    // "/a/b/../c/" becomes "/a/c/", which has no file name, and then "/a/c". With the separator
    // left on, parent_path() would give the same folder again, not the one above.
    fs::path n = fs::path(p).lexically_normal();
    if (!n.has_filename() && n != n.root_path()) n = n.parent_path();
    return n;
}

}  // namespace

std::string meantFolder(const std::string& chosen) {
    if (chosen.empty()) return chosen;
    const fs::path path = clean(chosen);
    if (isPluginFolder(path)) return chosen;
    for (fs::path up = path.parent_path(); !up.empty(); up = up.parent_path()) {
        if (isPluginFolder(up)) return up.string();
        // The root is its own parent, so without this the loop would never end.
        if (up == up.root_path()) break;
    }
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        for (fs::path up = path.parent_path(); !up.empty(); up = up.parent_path()) {
            if (fs::is_directory(up, ec)) return up.string();
            if (up == up.root_path()) break;
        }
    }
    return chosen;
}

void removeMadeFolder(const std::string& chosen, const std::string& meant, fs::file_time_type shown) {
    if (chosen.empty() || meant.empty()) return;
    const fs::path path = clean(chosen), above = clean(meant);
    if (path == above || !isPluginFolder(above)) return;
    // Compares whole path components, so "/v/Borva2" does not count as inside "/v/Borva".
    auto [end, _] = std::mismatch(above.begin(), above.end(), path.begin(), path.end());
    if (end != above.end()) return;
    std::error_code ec;
    // symlink_status doesn't follow links, so a link to a folder is left alone.
    if (!fs::is_directory(fs::symlink_status(path, ec)) || !fs::is_empty(path, ec) || ec) return;
    // A drive's clock may round to two seconds (FAT).
    const auto slack = std::chrono::seconds(2);
    auto changed = fs::last_write_time(path, ec);
    // With the chooser opened at second 10, a folder changed at 8 still qualifies and one changed
    // at 7 stays.
    if (ec || changed < shown - slack || changed > fs::file_time_type::clock::now() + slack) return;
    // Removes only an empty folder: if something was put in since the check, this fails and the
    // folder stays.
    fs::remove(path, ec);
}

}  // namespace zb
