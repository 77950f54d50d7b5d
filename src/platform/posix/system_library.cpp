// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/system_library.h"

#include <dlfcn.h>

#include <string>

namespace zb {

Result<void*> openSystemLibrary(const char* name) {
    // Now, not lazily: a missing function shows when the library is opened.
    void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        return fail(why ? std::string(why) : std::string(name) + " cannot be loaded");
    }
    return library;
}

void* findInLibrary(void* library, const char* name) { return dlsym(library, name); }

}  // namespace zb
