// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <ostream>
#include <string>
#include <vector>

namespace zb {

// True when the arguments after the program name ask for a console command
// (main takes --debug out of them first).
bool isConsoleMode(const std::vector<std::string>& args);

// The files the window is to offer to add when it opens (as a file
// manager's "Open with" names them): every argument after a leading --debug
// and a leading --, so a name that starts with - is never an option there.
std::vector<std::string> windowFiles(const std::vector<std::string>& args);

// Opens the library (unless the command only prints), runs the command the
// arguments name (-h standing for --help), returns 0, 1 or 2,
// or 128 + the signal when interrupted before the command had done its work
// (a failed write to out counts as SIGPIPE, 13). With showProgress (standard error is
// a terminal) long work is shown on a progress line on err. A usage error
// says what was wrong, then the usage line and "Try 'zolt-borva-wm --help'.".
int cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool showProgress = false);

}  // namespace zb
