#pragma once
// Installing a checked release on the MPC over SSH: the zip is sent and its
// digest compared, then unpacked and swapped in by the MPC's own tools in
// one command, so a failure leaves the old plugin folder in place.
#include <string>

#include "common/result.h"
#include "install/borva_zip.h"
#include "install/progress.h"
#include "mpc/ssh.h"

namespace zb {

// folder is the plugin folder on the MPC; returns it. The caller owns the
// client. Progress is reported while the zip is sent, possibly from the
// SSH client's thread.
Result<std::string> installSSH(sshClient& c, const borvaZip& z, const std::string& folder, const progressFn& f);

}  // namespace zb
