// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Owned cairo objects and the few drawing steps both renderers share.
#include "device/render/drawing_libraries.h"

#include <cstdint>
#include <memory>

namespace zb {

struct surfaceFree {
    void operator()(cairo_surface_t* s) const { cairo().cairo_surface_destroy(s); }
};
struct contextFree {
    void operator()(cairo_t* c) const { cairo().cairo_destroy(c); }
};
using surfacePtr = std::unique_ptr<cairo_surface_t, surfaceFree>;
using contextPtr = std::unique_ptr<cairo_t, contextFree>;

// A premultiplied RGBA drawing surface, fully transparent, with its context.
// Round line ends throughout, as every stroke of the pictures wants.
struct canvas {
    surfacePtr surface;
    contextPtr cr;
    int width = 0;
    int height = 0;

    canvas(int w, int h);
    bool ok() const;
    std::uint8_t* data() const { return cairo().cairo_image_surface_get_data(surface.get()); }
    int stride() const { return cairo().cairo_image_surface_get_stride(surface.get()); }
    // Pixels are handed back and forth between cairo and our own loops.
    void flush() const { cairo().cairo_surface_flush(surface.get()); }
    void touched() const { cairo().cairo_surface_mark_dirty(surface.get()); }
};

struct colour8 {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// Straight (non-premultiplied) 8-bit colour as the current source.
void setColour(cairo_t* cr, colour8 c);

}  // namespace zb
