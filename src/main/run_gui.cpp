#include "main/run_gui.h"

#include <iostream>

#include "desktop/app.h"
#include "library/library.h"
#include "main/load_window.h"

namespace zb {

int runGUI(int, char**) {
    // The module first: without it nothing is opened or changed.
    auto runWindow = loadWindow();
    if (!runWindow) {
        std::cerr << sentence(runWindow.error()) << '\n';
        return 1;
    }
    App app(openLibrary());
    if (auto shown = (*runWindow)(app); !shown) {
        std::cerr << shown.error().message << '\n';
        return 1;
    }
    return 0;
}

}  // namespace zb
