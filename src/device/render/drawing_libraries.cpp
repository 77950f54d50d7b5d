// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/render/drawing_libraries.h"

namespace zb {

namespace {

// Turns each drawing library's function list into a loader and gives the rest of the renderer
// references to the loaded tables. The accessors dereference the loader's result unchecked, so
// drawingLibrariesReady has to succeed first.
ZB_LAZY_LIBRARY(loadCairo, cairoFunctions, ZB_CAIRO_FUNCTIONS, ZB_CAIRO_SONAME, "cannot draw pictures")
ZB_LAZY_LIBRARY(loadFreetype, freetypeFunctions, ZB_FREETYPE_FUNCTIONS, ZB_FREETYPE_SONAME, "cannot draw pictures")
ZB_LAZY_LIBRARY(loadLibpng, libpngFunctions, ZB_LIBPNG_FUNCTIONS, ZB_LIBPNG_SONAME, "cannot draw pictures")

}  // namespace

// Tries cairo, FreeType, then libpng, and returns the first error met.
Status drawingLibrariesReady() {
    if (auto c = loadCairo(); !c) return fail(c.error());
    if (auto f = loadFreetype(); !f) return fail(f.error());
    if (auto p = loadLibpng(); !p) return fail(p.error());
    return {};
}

const cairoFunctions& cairo() { return **loadCairo(); }
const freetypeFunctions& freetype() { return **loadFreetype(); }
const libpngFunctions& libpng() { return **loadLibpng(); }

}  // namespace zb
