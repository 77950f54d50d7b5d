// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "common/debug_log.h"
#include "main/run_gui.h"
#include "platform/interrupt.h"
#include "platform/terminal.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // --debug goes with the window or any command, anywhere among the arguments.
    if (zb::takeDebugOption(args))
        zb::setDebugSink([](std::string_view line) {
            std::string text(line);
            text += '\n';
            std::fwrite(text.data(), 1, text.size(), stderr);
        });
    if (zb::isConsoleMode(args)) {
        zb::watchInterrupts();
        // The debug lines are a log: no progress line redrawn between them.
        return zb::cli(args, std::cout, std::cerr, zb::stderrIsTerminal() && !zb::debugging());
    }
    return zb::runGUI(zb::windowFiles(args));
}
