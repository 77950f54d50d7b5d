// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's own known_hosts file, in OpenSSH's format as libssh writes
// it: one "name keytype key" line per key, a name being the bare address
// for port 22 and "[address]:port" for any other. Every change replaces the
// whole file through a temp file and a rename; lines of other hosts,
// comments and line ends stay byte for byte as they were.
#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace zb {

// Appends one line (a line end is added when missing), making the file and
// its folder when missing.
Status addKnownHost(const std::filesystem::path& knownHosts, std::string_view line);

// Removes every key recorded under `name` (as the file writes it, e.g.
// "[127.0.0.1]:2222"): a line naming only that host goes, a line that names
// others too keeps them. Marker lines (@revoked, @cert-authority) stay.
// Answers how many keys of the host went; a missing file is none, no error.
Result<int> forgetKnownHost(const std::filesystem::path& knownHosts, std::string_view name);

}  // namespace zb
