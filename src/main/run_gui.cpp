// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/run_gui.h"

#include <filesystem>
#include <iostream>
#include <system_error>

#include "desktop/app.h"
#include "library/library.h"
#include "main/load_window.h"

namespace zb {

int runGUI(const std::vector<std::string>& files) {
    // The module first: without it nothing is opened or changed.
    auto runWindow = loadWindow();
    if (!runWindow) {
        std::cerr << sentence(runWindow.error()) << '\n';
        return 1;
    }
    appOptions options;
    // Named by where the program started, whatever folder it is in later.
    for (const auto& f : files) {
        std::error_code ec;
        auto whole = std::filesystem::absolute(f, ec);
        options.openedFiles.push_back(ec ? f : whole.lexically_normal().string());
    }
    App app(openLibrary(), std::move(options));
    if (auto shown = (*runWindow)(app); !shown) {
        std::cerr << shown.error().message << '\n';
        return 1;
    }
    return 0;
}

}  // namespace zb
