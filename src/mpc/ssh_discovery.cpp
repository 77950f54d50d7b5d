#include "mpc/ssh_discovery.h"

#include <array>
#include <cctype>
#include <sstream>
#include <utility>

#include "common/gen.h"
#include "common/plugin_folder.h"
#include "common/quote.h"

namespace zb {

namespace {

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
    auto r = run(c, std::string("for d in /storage /nvme /sdcard /media/* /mnt/*; do f=\"$d/VST2 Plugins/") +
                        pluginFolderName + "\"; [ -f \"$f/plugin.json\" ] && echo \"$f\"; done; true");
    std::vector<std::string> found;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        auto t = trimmed(line);
        if (!t.empty()) found.push_back(t);
    }
    return found;
}

Result<std::string> sshDrive(sshClient& c) {
    std::string withPlugins, drives, names;
    for (const char* d : mpcDriveList) {
        std::string sep = withPlugins.empty() ? "" : " ";
        withPlugins += sep + shellQuote(std::string(d) + "/VST2 Plugins");
        drives += sep + shellQuote(d);
        names += (names.empty() ? "" : ", ") + std::string(d);
    }
    auto r = run(c, "for d in " + withPlugins + "; do [ -d \"$d\" ] && { dirname \"$d\"; exit 0; }; done; " +
                        "for d in " + drives + "; do [ -d \"$d\" ] && { echo \"$d\"; exit 0; }; done; exit 1");
    auto drive = trimmed(r.out);
    if (r.status != 0 || drive.empty()) return fail("the MPC has none of the drives " + names);
    return drive;
}

mpcGen sshGen(sshClient& c) {
    auto r = run(c, "uname -m");
    mpcGen g;
    g.arch = trimmed(r.out);
    g.gen = genOfArch(g.arch);
    return g;
}

}  // namespace zb
