// SPDX-License-Identifier: GPL-3.0-or-later
// Never run. It refers to every function the program takes from the
// libraries it opens when first needed, which are in no NEEDED list of the
// program, so that dpkg-shlibdeps words the package's dependencies on them
// (with the versions those functions need); see packaging/lazy_depends.cmake.
#include "device/render/drawing_libraries.h"
#include "install/libcurl.h"
#include "install/libzip.h"
#include "mpc/libssh.h"

#define ZB_PROBE_REFER(f) reinterpret_cast<const void*>(&::f),

// Kept whole: with external linkage and marked used, the compiler may not
// drop the references (it would see that main needs none of them).
extern const void* const functionsUsed[];
[[gnu::used]] const void* const functionsUsed[] = {ZB_LIBSSH_FUNCTIONS(ZB_PROBE_REFER) ZB_LIBCURL_FUNCTIONS(ZB_PROBE_REFER)
                                         ZB_LIBZIP_FUNCTIONS(ZB_PROBE_REFER) ZB_CAIRO_FUNCTIONS(ZB_PROBE_REFER)
                                             ZB_FREETYPE_FUNCTIONS(ZB_PROBE_REFER)
                                                 ZB_LIBPNG_FUNCTIONS(ZB_PROBE_REFER)};

int main() { return 0; }
