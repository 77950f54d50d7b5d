#include "main/run_gui.h"

#include <iostream>

#include "desktop/app.h"
#include "library/library.h"
#include "shell/gtk/window.h"
#ifdef ZB_E2E
#include "shell/gtk/e2e/test_dialogs.h"
#endif

namespace zb {

int runGUI(int, char**) {
    App app(openLibrary());
    windowOptions options{
        .title = "ZOLT Borva Wavetable Manager",
        .width = 1220,
        .height = 980,
        .minWidth = 920,
        .minHeight = 640,
        .background = "#24002a",
    };
#ifdef ZB_E2E
    testDialogs answers;
    options.automation = true;
    options.automationName = "zolt-borva-wm";
    if (answers.named()) options.answers = &answers;
#endif
    if (auto shown = runWindow(app, options); !shown) {
        std::cerr << shown.error().message << '\n';
        return 1;
    }
    return 0;
}

}  // namespace zb
