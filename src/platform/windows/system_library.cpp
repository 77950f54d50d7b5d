// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/system_library.h"

#include <windows.h>

#include <string>

namespace zb {

// Loads a library by name and looks up its exports; nothing here unloads it again.
Result<void*> openSystemLibrary(const char* name) {
    HMODULE library = LoadLibraryA(name);
    if (!library) return fail(std::string(name) + " cannot be loaded (error " + std::to_string(GetLastError()) + ")");
    return reinterpret_cast<void*>(library);
}

void* findInLibrary(void* library, const char* name) {
    // Null when the library has no such export, so check before casting and calling.
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

}  // namespace zb
