// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdlib>

#include "cli/console.h"
#include "device/target_opening.h"
#include "device/writer.h"
#include "mpc/libssh.h"
#include "mpc/ssh.h"
#include "mpc/ssh_discovery.h"
#include "mpc/ssh_target.h"

namespace zb {

namespace {

// Read when the command starts; unset means the MPC's empty password.
std::string sshPassword() {
    const char* pw = std::getenv("ZOLT_BORVA_WM_PASSWORD");
    return pw ? pw : "";
}

}  // namespace

int cmdWriteSSH(const console& c, const std::vector<std::string>& args) {
    const std::string& host = args[0];
    const std::string& folder = args[1];
    if (auto w = c.lib->keptAsideWarning(); !w.empty()) return c.failWith(Error{w});
    // The drawing starts beside the login and fills the drawing cache, so a
    // missing libssh is told before it, as a command that changes nothing.
    if (auto ssh = libssh(); !ssh) return c.failWith(ssh.error());
    c.stage("connecting to the MPC");
    const std::string password = sshPassword();
    const auto knownHosts = knownHostsIn(c.lib->dir());
    // The login goes on beside the first slots' drawing; the target owns
    // the client and is closed on every way out.
    auto n = [&] {
        targetOpening opening([&]() -> Result<targetPtr> {
            auto client = dial(host, password, knownHosts);
            if (!client) return fail(client.error());
            auto t = std::make_unique<sshTarget>(std::move(*client), folder);
            // What an earlier write cut off left is said once, as soon as
            // this write takes the MPC, before anything of its own.
            t->tellNotes([&c](const std::string& note) { c.err << sentence(shown(note)) << '\n' << std::flush; });
            return targetPtr(std::move(t));
        });
        return writeAll(*c.lib, opening, c.line(), c.slots("writing"));
    }();
    if (!n) return c.failWith(n.error());
    c.line()(doneText(*n, folder, false));
    return 0;
}

int cmdFindSSH(const console& c, const std::vector<std::string>& args) {
    c.stage("connecting to the MPC");
    auto client = dial(args[0], sshPassword(), knownHostsIn(c.lib->dir()));
    if (!client) return c.failWith(client.error());
    for (const auto& folder : findOnMPC(**client)) c.line()(folder);
    return 0;
}

}  // namespace zb
