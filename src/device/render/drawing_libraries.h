// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// cairo, FreeType and libpng, opened when the first picture or button is
// drawn (see platform/lazy_library.h). Every drawing function below the
// renderers' entry points may take them as loaded: the entry points check
// `drawingLibrariesReady` first.
#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include <png.h>

#include "platform/lazy_library.h"

#define ZB_CAIRO_FUNCTIONS(X)                                                                                    \
    X(cairo_arc) X(cairo_close_path) X(cairo_create) X(cairo_destroy) X(cairo_fill) X(cairo_font_face_destroy)   \
    X(cairo_font_face_set_user_data) X(cairo_font_face_status) X(cairo_font_options_create)                      \
    X(cairo_font_options_destroy) X(cairo_font_options_set_antialias) X(cairo_font_options_set_hint_metrics)     \
    X(cairo_font_options_set_hint_style) X(cairo_ft_font_face_create_for_ft_face) X(cairo_image_surface_create) \
    X(cairo_image_surface_get_data) X(cairo_image_surface_get_stride) X(cairo_line_to) X(cairo_move_to)          \
    X(cairo_new_sub_path) X(cairo_paint) X(cairo_rectangle) X(cairo_set_antialias) X(cairo_set_font_face)        \
    X(cairo_set_font_options) X(cairo_set_font_size) X(cairo_set_line_cap) X(cairo_set_line_join)                \
    X(cairo_set_line_width) X(cairo_set_operator) X(cairo_set_source_rgba) X(cairo_show_glyphs) X(cairo_status)  \
    X(cairo_stroke) X(cairo_surface_destroy) X(cairo_surface_flush) X(cairo_surface_mark_dirty)                 \
    X(cairo_surface_status)

#define ZB_FREETYPE_FUNCTIONS(X)                                                                           \
    X(FT_Init_FreeType) X(FT_Done_FreeType) X(FT_New_Memory_Face) X(FT_Done_Face) X(FT_Select_Charmap)     \
    X(FT_Get_First_Char) X(FT_Get_Next_Char) X(FT_Get_Advance)

#define ZB_LIBPNG_FUNCTIONS(X)                                                                                 \
    X(png_create_write_struct) X(png_create_info_struct) X(png_destroy_write_struct) X(png_error)              \
    X(png_get_error_ptr) X(png_get_io_ptr) X(png_set_write_fn) X(png_set_IHDR) X(png_set_filter)              \
    X(png_set_compression_strategy) X(png_write_info) X(png_write_row) X(png_write_end) X(png_sig_cmp)        \
    X(png_image_begin_read_from_memory) X(png_image_finish_read) X(png_image_free)

namespace zb {

struct cairoFunctions {
    ZB_CAIRO_FUNCTIONS(ZB_LAZY_MEMBER)
};
struct freetypeFunctions {
    ZB_FREETYPE_FUNCTIONS(ZB_LAZY_MEMBER)
};
struct libpngFunctions {
    ZB_LIBPNG_FUNCTIONS(ZB_LAZY_MEMBER)
};

// Loads the three once for the process; fails with "cannot draw pictures:
// ..." when one of them cannot be loaded, the same on every call.
Status drawingLibrariesReady();

// The loaded functions; only to be called once drawingLibrariesReady()
// succeeded.
const cairoFunctions& cairo();
const freetypeFunctions& freetype();
const libpngFunctions& libpng();

}  // namespace zb
