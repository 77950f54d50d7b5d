// SPDX-License-Identifier: GPL-3.0-or-later
// Draws the program's icon at build time with the wavetable picture renderer:
// the middle cell of a built-in table's strip on a rounded tile, as PNGs of
// the usual sizes and, where cairo has it, as SVG, laid out as an icon theme.
// Usage: make_icons OUTDIR NAME  (writes OUTDIR/hicolor/<size>/apps/NAME.png|svg)
#include <cairo.h>
#if CAIRO_HAS_SVG_SURFACE
#include <cairo-svg.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "device/render/canvas.h"
#include "device/render/picture_parts.h"
#include "device/slot_spec.h"
#include "platform/files.h"

namespace {

namespace fs = std::filesystem;

constexpr int pngSizes[] = {16, 24, 32, 48, 64, 128, 256, 512};
// Every path of the SVG is kept: a middle detail keeps the file small.
constexpr double svgSize = 256;
constexpr int svgDetail = 64;

// A sine that folds into a bright, many-edged wave from frame to frame.
std::vector<zb::frame> builtInTable() {
    constexpr int count = 64;
    std::vector<zb::frame> frames(count);
    for (int f = 0; f < count; f++) {
        const double drive = 1 + 6.0 * f / (count - 1);
        for (int i = 0; i < zb::frameLen; i++) {
            const double ph = 2 * std::numbers::pi * i / zb::frameLen;
            frames[f][i] = float(std::sin(drive * std::sin(ph) + 0.3 * f / count * std::sin(3 * ph)) * 0.95);
        }
    }
    return frames;
}

// The icon at `size` device units, with the detail of a `detail`-pixel one.
// The picture is drawn at a design size of its own and scaled, so its lines
// keep their weight against the tile: small icons get fewer, relatively
// bolder slices, large ones the plugin's detail.
void drawIcon(cairo_t* cr, double size, int detail, const std::vector<zb::frame>& frames) {
    const double margin = std::round(size / 16), inner = size - 2 * margin, radius = inner * 0.2;
    zb::pictureSpec p = zb::defaultSpec().Picture;
    const int design = std::clamp(detail, 32, 128);
    p.W = p.H = design;
    p.Supersample = 1;
    p.Slices = std::clamp(detail / 4, 5, p.Slices);
    p.MeshPoints = std::clamp(detail * 2, 48, p.MeshPoints);

    // Drawn as a group and clipped to the tile once: clipped while drawing,
    // the SVG would repeat the clip for every stroke.
    cairo_push_group(cr);
    cairo_save(cr);
    cairo_translate(cr, margin, margin);
    cairo_scale(cr, inner / design, inner / design);
    const double g = zb::gainOf(frames);
    zb::drawBackground(cr, p, frames, g);
    zb::drawHighlight(cr, p, frames, g, 0.5);
    cairo_restore(cr);
    cairo_pop_group_to_source(cr);

    cairo_new_sub_path(cr);
    cairo_arc(cr, margin + inner - radius, margin + radius, radius, -std::numbers::pi / 2, 0);
    cairo_arc(cr, margin + inner - radius, margin + inner - radius, radius, 0, std::numbers::pi / 2);
    cairo_arc(cr, margin + radius, margin + inner - radius, radius, std::numbers::pi / 2, std::numbers::pi);
    cairo_arc(cr, margin + radius, margin + radius, radius, std::numbers::pi, 3 * std::numbers::pi / 2);
    cairo_close_path(cr);
    cairo_clip(cr);
    cairo_paint(cr);
}

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<zb::Bytes*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

bool save(const fs::path& path, const zb::Bytes& bytes) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    auto st = zb::replaceFile(path, bytes);
    if (!st) std::fprintf(stderr, "make_icons: %s\n", st.error().message.c_str());
    return bool(st);
}

bool writePng(const fs::path& dir, const std::string& name, int size, const std::vector<zb::frame>& frames) {
    zb::canvas c(size, size);
    if (!c.ok()) return false;
    drawIcon(c.cr.get(), size, size, frames);
    c.flush();
    zb::Bytes png;
    if (cairo_surface_write_to_png_stream(c.surface.get(), appendBytes, &png) != CAIRO_STATUS_SUCCESS) return false;
    const std::string folder = std::to_string(size) + "x" + std::to_string(size);
    return save(dir / "hicolor" / folder / "apps" / (name + ".png"), png);
}

bool writeSvg([[maybe_unused]] const fs::path& dir, [[maybe_unused]] const std::string& name,
              [[maybe_unused]] const std::vector<zb::frame>& frames) {
#if CAIRO_HAS_SVG_SURFACE
    zb::Bytes svg;
    {
        zb::surfacePtr surface(cairo_svg_surface_create_for_stream(appendBytes, &svg, svgSize, svgSize));
        zb::contextPtr cr(cairo_create(surface.get()));
        cairo_set_line_cap(cr.get(), CAIRO_LINE_CAP_ROUND);  // as zb::canvas draws
        drawIcon(cr.get(), svgSize, svgDetail, frames);
        cairo_surface_finish(surface.get());
        if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return false;
    }
    return save(dir / "hicolor" / "scalable" / "apps" / (name + ".svg"), svg);
#else
    return true;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_icons OUTDIR NAME\n");
        return 2;
    }
    const fs::path dir = argv[1];
    const std::string name = argv[2];
    const auto frames = builtInTable();
    bool ok = true;
    for (int size : pngSizes) ok = writePng(dir, name, size, frames) && ok;
    ok = writeSvg(dir, name, frames) && ok;
    return ok ? 0 : 1;
}
