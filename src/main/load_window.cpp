// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/load_window.h"

#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace zb {

namespace fs = std::filesystem;

// Tries each folder relative to the executable's own, read from /proc/self/exe, and settles on the
// first that holds the module file. If that one doesn't load or lacks the entry, the call fails
// without trying the next folder. The folders tried are collected for the final message.
Result<runWindowFunction*> loadWindow() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fail("cannot open the window: cannot find the program's own file: " + ec.message());
    std::string looked;
    for (const char* folder : windowModuleFolders) {
        fs::path dir = (exe.parent_path() / folder).lexically_normal();
        if (!dir.has_filename()) dir = dir.parent_path();  // "bin/." is "bin/"
        fs::path file = dir / ZB_WINDOW_MODULE;
        looked += (looked.empty() ? "" : " and ") + dir.string();
        if (!fs::exists(file, ec)) continue;
        // Now, not lazily: a symbol missing shows here, not halfway through.
        void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) return fail(std::string("cannot open the window: ") + dlerror());
        void* entry = dlsym(module, runWindowName);
        if (!entry) {
            dlclose(module);
            return fail("cannot open the window: " + file.string() + " has no " + runWindowName);
        }
        // The module stays open from here on, since the returned pointer leads into its code;
        // closing it would leave the pointer dangling.
        return reinterpret_cast<runWindowFunction*>(entry);
    }
    return fail("cannot open the window: its module " ZB_WINDOW_MODULE " is not installed (looked in " + looked + ")");
}

}  // namespace zb
