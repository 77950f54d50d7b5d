// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A library of the system opened when a command first needs it instead of
// when the program starts, so a console command pays only for the
// libraries it uses (SSH, HTTP and the zip reader pull in dozens more).
// An opened library stays loaded to the end of the process: the functions
// found in it are kept in records that live as long.
#include "common/result.h"

namespace zb {

// Opens the library by its file name (its soname on Linux). Fails with the
// loader's reason when it is missing or cannot be loaded. Opening one that
// is already open hands back the same library.
Result<void*> openSystemLibrary(const char* name);

// The address of a function of an opened library; nullptr when it has none
// of that name.
void* findInLibrary(void* library, const char* name);

}  // namespace zb
