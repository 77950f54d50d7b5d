// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a run of changes (mpc/ssh_run.h) reads back from the MPC's own
// tools: the lines of sha256sum, in the forms of BusyBox and of GNU
// coreutils, and the names unzip says it unpacks, in the forms of BusyBox
// and of Info-ZIP; and several files read in one command. Pure text, so
// every form can be checked without an MPC.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zb {

// The digests in sha256sum's output for the paths asked, in their order,
// each of 64 lowercase hex digits; "" for a path without its line (a
// missing or unreadable file has none). The output holds the lines of
// those paths, in that order, each "digest", two blanks, the path exactly
// as given and a line feed. GNU's marks the line of a name holding a
// backslash, a line feed or a carriage return with a leading backslash and
// writes those as \\, \n and \r; BusyBox's writes every name as it is.
// Walking the known paths keeps names with blanks or line feeds whole.
// From a line in no such form on (cut short, another path, not hex), every
// path gets "": a file without a digest is sent whole, never skipped.
std::vector<std::string> digestsOf(const std::string& out, const std::vector<std::string>& asked);

// The file unzip named last in its output, as named in the zip: the one it
// was writing when it stopped. Each file has a line "inflating: NAME" or
// "extracting: NAME" after leading blanks; Info-ZIP's prefixes the folder
// it unpacks into (folder + "/", taken off here) and may pad with blanks.
// "" when no line names a file.
std::string lastUnpacked(std::string_view out, const std::string& folder);

// A command printing "SIZE PATH" for each regular file among paths (each
// holding no line feed), a blank line, then those files' bytes in turn.
std::string filesCommand(const std::vector<std::string>& paths);

// What filesCommand printed at the start of out. whole: every size line
// read, and as many bytes after the blank line as they add up to; then
// each path's bytes (nullopt: not a regular file there) and how much of
// out they took (used). Otherwise nothing is trusted.
struct filesPrinted {
    bool whole = false;
    std::vector<std::optional<std::string_view>> files;
    std::size_t used = 0;
};
filesPrinted filesOf(std::string_view out, const std::vector<std::string>& paths);

}  // namespace zb
