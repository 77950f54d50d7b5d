// SPDX-License-Identifier: GPL-3.0-or-later
#include "mpc/connection.h"

#include <cctype>

#include "device/folder_target.h"
#include "mpc/ssh_target.h"

namespace zb {

// Picks the target by c.USB: a USB connection never dials or looks at knownHosts, while an SSH one
// dials first and moves the client it got into the target it returns.
Result<targetPtr> open(const connection& c, const std::filesystem::path& knownHosts) {
    if (c.USB) return std::make_unique<folderTarget>(c.Folder);
    auto client = dial(c.Host, c.pw, knownHosts);
    if (!client) {
        std::string m = client.error().message;
        if (!m.empty()) m[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(m[0])));
        return fail(m);
    }
    return std::make_unique<sshTarget>(std::move(*client), c.Folder);
}

}  // namespace zb
