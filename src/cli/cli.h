#pragma once
#include <ostream>
#include <string>
#include <vector>

namespace zb {

// True when the arguments after the program name ask for a console command.
bool isConsoleMode(const std::vector<std::string>& args);

// Opens the library, runs the command the arguments name, returns 0, 1 or 2.
int cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace zb
