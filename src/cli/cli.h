#pragma once
#include <ostream>
#include <string>
#include <vector>

namespace zb {

// True when the arguments after the program name ask for a console command
// (main takes --debug out of them first).
bool isConsoleMode(const std::vector<std::string>& args);

// Opens the library (unless the command only prints), runs the command the
// arguments name (-h standing for --help), returns 0, 1 or 2,
// or 128 + the signal when interrupted before the command had done its work
// (a failed write to out counts as SIGPIPE, 13). With showProgress (standard error is
// a terminal) long work is shown on a progress line on err. A usage error
// says what was wrong, then the usage line and "Try 'zolt-borva-wm --help'.".
int cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool showProgress = false);

}  // namespace zb
