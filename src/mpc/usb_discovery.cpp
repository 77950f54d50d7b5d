// SPDX-License-Identifier: GPL-3.0-or-later
#include "mpc/usb_discovery.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "common/plugin_folder.h"
#include "platform/drives.h"

namespace zb {

namespace fs = std::filesystem;

namespace {

// Equal under Unicode simple case folding, code point by code point.
bool sameFolded(std::string_view a, std::string_view b) {
    // Each string has its own index because equal letters may differ in length: the Kelvin sign
    // takes three bytes and folds to the one-byte k.
    int32_t i = 0, j = 0;
    auto la = static_cast<int32_t>(a.size()), lb = static_cast<int32_t>(b.size());
    while (i < la && j < lb) {
        UChar32 ca, cb;
        U8_NEXT(a.data(), i, la, ca);
        U8_NEXT(b.data(), j, lb, cb);
        // Broken UTF-8 matches nothing, not even the same broken bytes.
        if (ca < 0 || cb < 0) return false;
        if (u_foldCase(ca, U_FOLD_CASE_DEFAULT) != u_foldCase(cb, U_FOLD_CASE_DEFAULT)) return false;
    }
    return i == la && j == lb;
}

// The last element of the path, trailing separators ignored; a bare root
// gives a lone separator.
std::string lastElement(const std::string& root) {
    // "/media/MPC User//" gives "MPC User". The separators must go first, as filename() of a path
    // that ends in one is empty.
    fs::path p(root);
    std::string s = p.string();
    auto isSep = [](char c) { return c == '/' || c == static_cast<char>(fs::path::preferred_separator); };
    while (s.size() > 1 && isSep(s.back())) s.pop_back();
    fs::path trimmed(s);
    if (trimmed.has_relative_path()) return trimmed.filename().string();
    return std::string(1, static_cast<char>(fs::path::preferred_separator));
}

}  // namespace

std::string pluginFolderOn(const std::string& root) {
    return (fs::path(root) / "VST2 Plugins" / pluginFolderName).string();
}

std::vector<std::string> pickDrives(const std::vector<std::string>& roots, const labelFunc& label) {
    std::set<std::string> seen;
    std::vector<std::string> labelled, withPlugins;
    for (const auto& root : roots) {
        // A root listed twice is taken once, so it can't appear twice in the result.
        if (!seen.insert(root).second) continue;
        std::error_code ec;
        // The error_code form keeps an unreadable root from throwing; it is skipped instead.
        if (!fs::is_directory(root, ec)) continue;
        std::string name = label(root);
        // Without a label, the mount folder's name stands in: a drive at /media/MPC User still
        // counts as labelled.
        if (name.empty()) name = lastElement(root);
        if (sameFolded(name, "MPC User"))
            labelled.push_back(root);
        else if (fs::is_directory(fs::path(root) / "VST2 Plugins", ec))
            withPlugins.push_back(root);
    }
    // Sorted apart, then joined, so a labelled drive stays ahead of a drive known only by its
    // folder.
    std::sort(labelled.begin(), labelled.end());
    std::sort(withPlugins.begin(), withPlugins.end());
    labelled.insert(labelled.end(), withPlugins.begin(), withPlugins.end());
    return labelled;
}

std::vector<std::string> mpcDrives() { return pickDrives(driveRoots(), volumeLabel); }

std::vector<std::string> findFoldersIn(const std::vector<std::string>& roots) {
    std::vector<std::string> found;
    for (const auto& root : roots) {
        std::string folder = pluginFolderOn(root);
        std::error_code ec;
        // status follows links, so a link to a file counts; a folder named plugin.json doesn't.
        auto st = fs::status(fs::path(folder) / "plugin.json", ec);
        if (!ec && fs::exists(st) && !fs::is_directory(st)) found.push_back(folder);
    }
    return found;
}

std::vector<std::string> findFolders() { return findFoldersIn(driveRoots()); }

}  // namespace zb
