// SPDX-License-Identifier: GPL-3.0-or-later
// The window module's one entry (see shell/window_module.h). The test
// build's module (ZB_E2E) lets WebDriver drive the window and answers the
// dialogs from a file.
#include "shell/gtk/window.h"
#include "shell/window_module.h"
#ifdef ZB_E2E
#include "shell/gtk/e2e/test_dialogs.h"
#endif

zb::Status zbRunWindow(zb::shellService& service) {
    zb::windowOptions options = zb::programWindow();
#ifdef ZB_E2E
    zb::testDialogs answers;
    options.automation = true;
    options.automationName = "zolt-borva-wm";
    if (answers.named()) options.answers = &answers;
#endif
    return zb::runWindow(service, options);
}
