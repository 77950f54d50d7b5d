// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/render/canvas.h"

namespace zb {

canvas::canvas(int w, int h) : width(w), height(h) {
    // Without the drawing libraries the canvas stays empty, and not ok().
    if (!drawingLibrariesReady()) return;
    surface.reset(cairo().cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
    cr.reset(cairo().cairo_create(surface.get()));
    cairo().cairo_set_line_cap(cr.get(), CAIRO_LINE_CAP_ROUND);
    // Everything is drawn at several times its final size and reduced with a
    // wide cubic filter afterwards, so cairo's fast anti-aliasing is plenty;
    // it halves the cost of the long round-joined strokes.
    cairo().cairo_set_antialias(cr.get(), CAIRO_ANTIALIAS_FAST);
}

bool canvas::ok() const {
    return surface && cr && cairo().cairo_surface_status(surface.get()) == CAIRO_STATUS_SUCCESS &&
           cairo().cairo_status(cr.get()) == CAIRO_STATUS_SUCCESS && data() != nullptr;
}

void setColour(cairo_t* cr, colour8 c) {
    cairo().cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
}

}  // namespace zb
