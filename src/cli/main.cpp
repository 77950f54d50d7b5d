/*
 * Picks console or GUI mode from the arguments after the program name and returns its status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "desktop/run_gui.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (zb::isConsoleMode(args)) return zb::cli(args, std::cout, std::cerr);
    return zb::runGUI(argc, argv);
}
