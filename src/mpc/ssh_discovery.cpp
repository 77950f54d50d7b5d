// SPDX-License-Identifier: GPL-3.0-or-later
#include "mpc/ssh_discovery.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "common/gen.h"
#include "common/plugin_folder.h"
#include "common/quote.h"

namespace zb {

namespace {

// Asks the MPC over SSH with small shell commands and turns what they print into paths or a
// generation. findOnMPC gathers the installed folders, usableOnMPC picks from such a list without
// using the connection, and sshDrive walks this array in order of preference. findOnMPC spells the
// same three paths out in its own command, so a change here belongs there too.
constexpr std::array<const char*, 3> mpcDriveList = {"/storage", "/nvme", "/sdcard"};

std::string trimmed(std::string_view s) {
    auto sp = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!s.empty() && sp(s.front())) s.remove_prefix(1);
    while (!s.empty() && sp(s.back())) s.remove_suffix(1);
    return std::string(s);
}

}  // namespace

std::vector<std::string> findOnMPC(sshClient& c) {
    // /sdcard too, after /nvme: an install may go there (mpcDriveList).
    // Each path ends in a NUL, the one byte no path can hold.
    auto r = run(c, std::string("for d in /storage /nvme /sdcard /media/* /mnt/*; do f=\"$d/VST2 Plugins/") +
                        pluginFolderName + "\"; [ -f \"$f/plugin.json\" ] && printf '%s\\000' \"$f\"; done; true");
    std::vector<std::string> found;
    std::string_view out = r.out;
    // Text after the last NUL is left out, so a path cut short is not taken for a folder.
    for (auto end = out.find('\0'); end != std::string_view::npos; end = out.find('\0')) {
        if (end > 0) found.emplace_back(out.substr(0, end));
        out.remove_prefix(end + 1);
    }
    return found;
}

Result<std::string> usableOnMPC(const std::vector<std::string>& folders) {
    auto hasControl = [](const std::string& s) {
        return std::any_of(s.begin(), s.end(), [](char ch) {
            // Without the cast, a signed char would make UTF-8 bytes negative, and so below 0x20.
            auto u = static_cast<unsigned char>(ch);
            return u < 0x20 || u == 0x7f;
        });
    };
    for (const auto& f : folders)
        if (!hasControl(f)) return f;
    if (folders.empty()) return std::string();
    const std::string& f = folders.front();
    // "/media/A/VST2 Plugins/P" gives the drive "/media/A".
    const auto at = f.rfind("/VST2 Plugins/");
    const std::string drive = at == std::string::npos ? f : f.substr(0, at);
    return fail("ZOLT Borva is installed on the MPC's drive " + drive +
                ", whose name holds a line feed or another control character that can't be used over SSH: "
                "rename the drive (or connect over USB)");
}

Result<std::string> sshDrive(sshClient& c) {
    std::string withPlugins, drives, names;
    for (const char* d : mpcDriveList) {
        std::string sep = withPlugins.empty() ? "" : " ";
        withPlugins += sep + shellQuote(std::string(d) + "/VST2 Plugins");
        drives += sep + shellQuote(d);
        names += (names.empty() ? "" : ", ") + std::string(d);
    }
    // The first loop tries each drive before the second starts: /sdcard with the folder wins over
    // /storage without it.
    auto r = run(c, "for d in " + withPlugins + "; do [ -d \"$d\" ] && { dirname \"$d\"; exit 0; }; done; " +
                        "for d in " + drives + "; do [ -d \"$d\" ] && { echo \"$d\"; exit 0; }; done; exit 1");
    auto drive = trimmed(r.out);
    if (r.status != 0 || drive.empty()) return fail("the MPC has none of the drives " + names);
    return drive;
}

mpcGen sshGen(sshClient& c) {
    auto r = run(c, "uname -m");
    mpcGen g;
    // uname ends its answer with a line feed, trimmed before genOfArch sees it.
    g.arch = trimmed(r.out);
    g.gen = genOfArch(g.arch);
    return g;
}

}  // namespace zb
