// SPDX-License-Identifier: GPL-3.0-or-later
#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>

#include "platform/drives.h"
#include "platform/linux/mountinfo.h"

namespace zb {

namespace fs = std::filesystem;

namespace {

// Kernel and desktop file systems that never hold an MPC drive.
bool pseudo(std::string_view type) {
    // Compared whole, so fuse.portal is left out but fuseblk passes. The 28 must match the list:
    // with fewer names the rest are empty and would match an empty type.
    static constexpr std::array<std::string_view, 28> types = {
        "autofs",  "binfmt_misc", "bpf",      "cgroup",     "cgroup2", "configfs", "debugfs", "devpts",
        "devtmpfs", "efivarfs",   "fusectl",  "hugetlbfs",  "mqueue",  "nsfs",     "overlay", "proc",
        "pstore",   "ramfs",      "rpc_pipefs", "securityfs", "selinuxfs", "squashfs", "sysfs", "tmpfs",
        "tracefs",  "fuse.gvfsd-fuse", "fuse.portal", "nfsd"};
    return std::find(types.begin(), types.end(), type) != types.end();
}

// mountinfo writes space, tab, newline and backslash as \ooo.
std::string unescapeOctal(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // MPC\040User gives 0 * 64 + 4 * 8 + 0 = 32, a space. A backslash without three octal
        // digits after it is kept as it is.
        if (s[i] == '\\' && s.size() - i >= 4 &&
            std::all_of(s.begin() + static_cast<long>(i) + 1, s.begin() + static_cast<long>(i) + 4,
                        [](char c) { return c >= '0' && c <= '7'; })) {
            out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The slash test rejects /mediafoo, the length test /media/ itself; only points inside the prefix
// pass.
bool below(const std::string& point, std::string_view prefix) {
    return point.size() > prefix.size() + 1 && point.starts_with(prefix) && point[prefix.size()] == '/';
}

// Read anew on each call; if the file can't be opened, the text is empty and there are no mounts.
std::vector<mountEntry> currentMounts() {
    std::ifstream f("/proc/self/mountinfo");
    std::stringstream s;
    s << f.rdbuf();
    return parseMountinfo(s.str());
}

// Follows links so that two names of one device compare equal; on an error only the spelling is
// tidied, with . and .. removed.
fs::path resolved(const fs::path& p) {
    std::error_code ec;
    auto c = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : c;
}

}  // namespace

std::vector<mountEntry> parseMountinfo(std::string_view text) {
    std::vector<mountEntry> out;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string x; words >> x;) w.push_back(x);
        // The optional fields vary in number, so the type and source are found from the dash. In
        // 36 35 8:1 / /media/usb rw shared:1 - vfat /dev/sdb1 rw it is word 7, counted from 0;
        // fewer than six words before it or two after it skip the line.
        auto dash = std::find(w.begin(), w.end(), "-");
        // id parent dev root point options [optional...] - type source super
        if (w.size() < 5 || dash == w.end() || dash - w.begin() < 6 || w.end() - dash < 3) continue;
        // Unescaped only after the split, or a space in a name would cut it in two.
        out.push_back({unescapeOctal(w[4]), unescapeOctal(*(dash + 1)), unescapeOctal(*(dash + 2))});
    }
    return out;
}

std::vector<std::string> driveRootsIn(const std::vector<mountEntry>& mounts) {
    std::vector<std::string> roots;
    for (const auto& m : mounts) {
        if (pseudo(m.type)) continue;
        if (below(m.point, "/media") || below(m.point, "/run/media") || below(m.point, "/mnt"))
            roots.push_back(m.point);
    }
    // unique drops only neighbours, so the sort must come first; mounts stacked on one point give
    // it twice.
    std::sort(roots.begin(), roots.end());
    roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
    return roots;
}

std::string decodeUdevName(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // MPC\x20User gives 2 * 16 + 0 = 32, a space; other backslashes stay.
        if (name[i] == '\\' && name.size() - i >= 4 && name[i + 1] == 'x' &&
            hexValue(name[i + 2]) >= 0 && hexValue(name[i + 3]) >= 0) {
            out += static_cast<char>(hexValue(name[i + 2]) * 16 + hexValue(name[i + 3]));
            i += 3;
        } else {
            out += name[i];
        }
    }
    return out;
}

std::string labelIn(const std::string& root, const std::vector<mountEntry>& mounts, const fs::path& byLabel) {
    // The last mount at a point is the one that shows.
    const mountEntry* at = nullptr;
    for (const auto& m : mounts)
        if (m.point == root) at = &m;
    if (!at || !at->source.starts_with("/")) return "";
    fs::path device = resolved(at->source);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(byLabel, ec)) {
        std::error_code lec;
        fs::path target = fs::read_symlink(e.path(), lec);
        if (lec) continue;
        // Relative links count from their own folder: ../../sdb1 in /dev/disk/by-label becomes
        // /dev/sdb1 once normalized.
        if (target.is_relative()) target = byLabel / target;
        if (resolved(target.lexically_normal()) == device) return decodeUdevName(e.path().filename().string());
    }
    return "";
}

std::vector<std::string> driveRoots() { return driveRootsIn(currentMounts()); }

std::string volumeLabel(const std::string& root) {
    // A path can't hold a NUL, so no mount could match.
    if (root.find('\0') != std::string::npos) return "";
    return labelIn(root, currentMounts(), "/dev/disk/by-label");
}

}  // namespace zb
