// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The desktop window: one GTK window holding a WebKit view that shows only
// the program's own page (app://main/index.html, held in the window's module).
// The page reaches the service through `zbBridge` (see shell/bridge.h);
// every call runs on a thread of its own. runWindow returns when the window
// is closed; calls still running then get a short grace, after which the
// process ends without waiting for them (closing ends the program).
// No GTK type appears here, so the callers need no GTK headers.
#include <optional>
#include <string>

#include "common/result.h"
#include "shell/bridge.h"

namespace zb {

class dialogAnswers;

struct windowOptions {
    std::string title{};
    int width = 0, height = 0;
    int minWidth = 0, minHeight = 0;
    std::string background{};  // CSS colour, e.g. "#24002a"
    // Test build only: WebDriver may drive the window; the session reports
    // this application name, which a test's browserName must equal.
    bool automation = false;
    std::string automationName{};
    // Test build only: answers the dialogs instead of showing them.
    dialogAnswers* answers = nullptr;
};

// The program's own window: its title, sizes and background.
windowOptions programWindow();

// Runs the window until it is closed. Fails, without showing anything,
// when there is no display to open it on.
Status runWindow(shellService& service, const windowOptions& options);

}  // namespace zb
