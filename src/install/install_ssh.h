// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Installing a checked release on the MPC over SSH: the zip is sent and its
// digest compared, then unpacked and swapped in by the MPC's own tools in
// one command, so a failure leaves the old plugin folder in place.
#include <string>

#include "common/reporters.h"
#include "common/result.h"
#include "install/borva_zip.h"
#include "install/progress.h"
#include "mpc/ssh.h"

namespace zb {

// folder is the plugin folder on the MPC; returns it. The caller owns the
// client. Progress is reported while the zip is sent, possibly from the
// SSH client's thread. An old plugin kept by a failed install is never
// removed with the staging folder: it goes to a ".zolt-borva-kept-<UTC
// time>" folder beside it, and every message says where (tell, when given,
// hears it on success too).
Result<std::string> installSSH(sshClient& c, const borvaZip& z, const std::string& folder, const progressFn& f,
                               const lineReporter& tell = {});

// What an install stopped between the two renames of its swap left: the
// old plugin goes back when the plugin folder is missing (tell hears so),
// or is dropped when a whole plugin folder is in place. Takes the MPC's run
// lock for it; changes nothing when there is nothing to settle.
Status finishStoppedInstallSSH(sshClient& c, const std::string& folder, const lineReporter& tell = {});

}  // namespace zb
