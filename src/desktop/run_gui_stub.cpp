/*
 * Opens no window: prints a notice to stderr and returns 1.
 */
#include <iostream>

#include "desktop/run_gui.h"

namespace zb {

int runGUI(int, char**) {
    std::cerr << "This build has no window yet; the console commands work (--help lists them).\n";
    return 1;
}

}  // namespace zb
