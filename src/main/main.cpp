#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "main/run_gui.h"
#include "platform/interrupt.h"
#include "platform/terminal.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (zb::isConsoleMode(args)) {
        zb::watchInterrupts();
        return zb::cli(args, std::cout, std::cerr, zb::stderrIsTerminal());
    }
    return zb::runGUI(zb::windowFiles(args));
}
