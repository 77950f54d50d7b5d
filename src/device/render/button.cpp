// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/render/button.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <numbers>
#include <vector>

#include "device/render/button_face.h"
#include "device/render/canvas.h"
#include "device/render/catmull_rom.h"
#include "device/render/png_codec.h"

namespace zb {

// Draws a slot name button as a PNG and parses the hex colours it is painted with. The button is
// painted on a canvas four times its size, a rounded rectangle first and one centred line of
// glyphs over it; a reducer then brings the pixels down to the final size, and they are turned
// from premultiplied to straight alpha before encoding. The text is laid out once in ems, so
// trying a font size takes only a multiplication.
rgba hexColor(std::string_view text) {
    if (!text.empty() && text.front() == '#') text.remove_prefix(1);
    // Empty text gives the default colour, opaque black, and so does a character below that is not
    // a hex digit.
    if (text.empty()) return {};
    std::uint64_t v = 0;
    for (char ch : text) {
        int d;
        if (ch >= '0' && ch <= '9') d = ch - '0';
        else if (ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
        else return {};
        v = v * 16 + std::uint64_t(d);
        // A value over 32 bits is capped, which comes out as white, and the characters after it
        // are not looked at.
        if (v > 0xffffffffULL) {
            v = 0xffffffffULL;
            break;
        }
    }
    // Only the low 24 bits count and alpha is fixed: "#ff8000" gives 255, 128, 0, and of eight
    // digits the first two have no effect.
    return {std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v), 255};
}

namespace {

constexpr int scale = 4;  // buttons are always drawn at four times their size

void roundedRect(cairo_t* cr, double w, double h, double r) {
    if (r <= 0) {
        cairo().cairo_rectangle(cr, 0, 0, w, h);
        return;
    }
    constexpr double pi = std::numbers::pi;
    // Without a new sub-path, cairo would draw a line from any current point to the start of the
    // first arc.
    cairo().cairo_new_sub_path(cr);
    cairo().cairo_arc(cr, w - r, r, r, -pi / 2, 0);
    cairo().cairo_arc(cr, w - r, h - r, r, 0, pi / 2);
    cairo().cairo_arc(cr, r, h - r, r, pi / 2, pi);
    cairo().cairo_arc(cr, r, r, r, pi, 3 * pi / 2);
    cairo().cairo_close_path(cr);
}

struct layout {
    std::vector<cairo_glyph_t> glyphs;  // at x from 0, baseline 0, for size 1
    double ems = 0;                     // the sum of the advances
};

layout lay(const buttonFace& face, const std::string& text) {
    layout l;
    for (char32_t c : decodeUtf8(text)) {
        const unsigned g = face.glyphOf(c);
        l.glyphs.push_back({g, l.ems, 0});
        l.ems += face.advance(g);
    }
    return l;
}

// The first size from `start` down in steps of one button pixel at which the
// text fits with 8 pixels free at each side, but no less than 9 pixels.
int textSize(double ems, int start, int room) {
    // Sizes are in canvas pixels. With 10 ems, a start of 80 and a room of 400, the size drops by
    // 4 at a time to 40, where 400 no longer exceeds the room; a start of 36 or less is kept as it
    // is.
    int size = start;
    while (std::floor(ems * size) > room && size > 9 * scale) size -= scale;
    return size;
}

}  // namespace

Bytes renderButton(const buttonSpec& b, const std::string& text, bool on) {
    const rgba fill = hexColor(on ? b.OnFill : b.OffFill);
    const rgba ink = hexColor(on ? b.OnText : b.OffText);
    const int cw = scale * b.W, ch = scale * b.H;
    canvas cv(cw, ch);
    if (!cv.ok()) return {};
    cairo_t* cr = cv.cr.get();

    // The shape ends one canvas pixel, a quarter of a button pixel, short of the right and bottom
    // edges.
    roundedRect(cr, cw - 1, ch - 1, std::max(0, scale * b.Radius));
    setColour(cr, {fill.r, fill.g, fill.b, fill.a});
    cairo().cairo_fill(cr);

    const buttonFace& face = buttonFace::get();
    const layout l = lay(face, text);
    const int size = textSize(l.ems, scale * b.FontPx, scale * (b.W - 16));
    // Without a font face or any glyphs the button is still made, with its fill alone.
    if (face.face() && size > 0 && !l.glyphs.empty()) {
        const double width = std::floor(l.ems * size);
        // The face's line height is its size, so the baseline sits 0.35 of
        // the size below the middle.
        const double left = cw / 2.0 - width / 2, baseline = ch / 2.0 + 0.35 * size;
        std::vector<cairo_glyph_t> glyphs = l.glyphs;
        for (cairo_glyph_t& g : glyphs) {
            g.x = left + g.x * size;
            g.y = baseline;
        }
        cairo_font_options_t* opts = cairo().cairo_font_options_create();
        // The glyphs are placed by unhinted advances, so hinting is off to keep the shapes in step
        // with that spacing.
        cairo().cairo_font_options_set_hint_style(opts, CAIRO_HINT_STYLE_NONE);
        cairo().cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_OFF);
        cairo().cairo_font_options_set_antialias(opts, CAIRO_ANTIALIAS_GRAY);
        cairo().cairo_set_font_options(cr, opts);
        cairo().cairo_font_options_destroy(opts);
        cairo().cairo_set_font_face(cr, face.face());
        cairo().cairo_set_font_size(cr, size);
        setColour(cr, {ink.r, ink.g, ink.b, ink.a});
        // The face is shared by every thread, so drawing with it is done one thread at a time; the
        // lock goes at the end of this block, before the slow reduction.
        std::lock_guard hold(face.drawLock());
        cairo().cairo_show_glyphs(cr, glyphs.data(), int(glyphs.size()));
    }

    cv.flush();
    const reducer red(cw, ch, b.W, b.H);
    std::vector<std::uint8_t> px = red.reduce(cv.data(), cv.stride());
    // Straight alpha in the file.
    for (std::size_t i = 0; i < px.size(); i += 4) {
        // Rounded division by alpha: a colour of 64 at alpha 128 becomes (16320 + 64) / 128 = 128.
        // The reducer keeps colour at or below alpha, so the result fits a byte; alpha 0 would
        // divide by zero and gives 0.
        const unsigned a = px[i + 3];
        for (int c = 0; c < 3; c++) px[i + c] = a ? std::uint8_t((px[i + c] * 255u + a / 2) / a) : 0;
    }
    return encodePngRGBA(px.data(), b.W, b.H);
}

}  // namespace zb
