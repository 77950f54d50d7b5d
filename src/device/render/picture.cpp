// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/render/picture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "device/render/catmull_rom.h"
#include "device/render/picture_parts.h"
#include "device/render/png_codec.h"

namespace zb {

// Draws a wavetable as a vertical strip of cells, each showing the same waterfall of slices with
// one highlighted wave further along the table. Frames are interpolated into a wave, projected to
// canvas points and stroked through cairo on a supersampled canvas, which is then reduced to the
// output size and encoded as PNG. The background is drawn and reduced once; each cell adds its
// highlight, redoes only the touched area and then puts the background back. Single pictures and
// thumbnails go through the same strip code with an adjusted spec.
std::vector<double> waveAt(const std::vector<frame>& frames, int m, double g, double t) {
    const int f = int(frames.size());
    const int n = frameLen;
    // Position in frames: with 4 frames, t = 0.5 gives p = 1.5, so frames 1 and 2 are mixed half
    // and half.
    const double p = t * (f - 1);
    const int i0 = std::clamp(int(std::floor(p)), 0, f - 1);
    // At t = 1 both indexes are the last frame, so nothing is read past the table.
    const int i1 = std::min(i0 + 1, f - 1);
    const double fr = p - i0;
    const frame& a0 = frames[std::size_t(i0)];
    const frame& a1 = frames[std::size_t(i1)];
    std::vector<double> wave(std::size_t(std::max(m, 0)));
    for (int k = 0; k < m; k++) {
        const double s = (1 - double(k) / (m - 1)) * (n - 1);
        int j = int(s);
        // At k = 0, s is exactly n - 1; stepping back to n - 2 makes u = 1, which still yields the
        // last sample while j + 1 stays in range.
        if (j >= n - 1) j = n - 2;
        const double u = s - j;
        const double a = a0[j] + (a0[j + 1] - a0[j]) * u;
        const double b = a1[j] + (a1[j + 1] - a1[j]) * u;
        wave[std::size_t(k)] = (a + (b - a) * fr) * g;
    }
    return wave;
}

// Leaves a margin of 4 * s on every side. A wave takes 72 % of the inner width and t shifts it
// over the other 28 %: for wS = 208 and s = 1 the front wave spans x 4 to 148, the back one 60 to
// 204. Vertically, the 45 % rise plus twice the amplitude a fills the inner height, so values
// within -1 to 1 stay inside the margins; gainOf provides for that.
projection project(const std::vector<double>& wave, double t, int wS, int hS, int s) {
    const double m = 4.0 * s;
    const double iw = wS - 2 * m, sx = 0.72 * iw, dx = iw - sx;
    const double ih = hS - 2 * m, dy = 0.45 * ih, a = 0.5 * (ih - dy);
    projection out;
    out.y0 = (hS - m) - a - dy * t;
    const std::size_t n = wave.size();
    out.points.resize(n);
    for (std::size_t k = 0; k < n; k++) {
        const double along = n > 1 ? double(k) / double(n - 1) : 0.0;
        out.points[k] = {along * sx + m + t * dx, out.y0 - wave[k] * a};
    }
    return out;
}

// Leaves the colour, line width and join set on cr, so callers must set their own again before
// stroking anything else.
void strokePoly(cairo_t* cr, const std::vector<pt>& points, colour8 c, bool roundJoin, double width) {
    if (points.empty()) return;
    setColour(cr, c);
    cairo().cairo_set_line_width(cr, width);
    cairo().cairo_set_line_join(cr, roundJoin ? CAIRO_LINE_JOIN_ROUND : CAIRO_LINE_JOIN_BEVEL);
    cairo().cairo_move_to(cr, points[0].x, points[0].y);
    for (std::size_t k = 1; k < points.size(); k++) cairo().cairo_line_to(cr, points[k].x, points[k].y);
    cairo().cairo_stroke(cr);
}

// Numbers wrap rather than saturate: 300 reads as 44 and -1 as 255.
colour8 listColour(const std::vector<std::int64_t>& list) {
    auto at = [&](std::size_t i, std::uint8_t missing) {
        return i < list.size() ? std::uint8_t(list[i] & 0xff) : missing;
    };
    return {at(0, 0), at(1, 0), at(2, 0), at(3, 255)};
}

// One gain serves all frames, so their loudness relative to each other is kept. A peak of 2 gives
// 0.5; silence gives 1 without a division by zero.
double gainOf(const std::vector<frame>& frames) {
    float peak = 0;
    for (const frame& f : frames)
        for (float v : f) peak = std::max(peak, std::abs(v));
    return peak > 1 ? 1.0 / peak : 1.0;
}

namespace {

// A thread of its own pays off from this many cells, and a few are enough.
constexpr int minCellsPerThread = 16;
constexpr int maxStripThreads = 4;

}  // namespace

void drawBackground(cairo_t* cr, const pictureSpec& p, const std::vector<frame>& frames, double g) {
    const int s = p.Supersample, wS = p.W * s, hS = p.H * s, m = p.MeshPoints;
    setColour(cr, listColour(p.BG));
    // SOURCE replaces the pixels, alpha included, so a translucent BG is stored as it is instead
    // of being blended with what was there.
    cairo().cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo().cairo_paint(cr);
    cairo().cairo_set_operator(cr, CAIRO_OPERATOR_OVER);

    // Spaces the mesh lines to about 24 across the wave: 96 points give a step of 4. Below 24
    // points the step stays at 1, as a step of 0 would never end the loop.
    const int step = std::max(1, m / 24);
    const colour8 meshColour = listColour(p.MeshBG), lineColour = listColour(p.LineBG);
    projection behind;
    // Runs from back to front so that nearer slices are painted over farther ones. The backmost
    // slice has nothing behind it to be joined to, hence no mesh lines.
    for (int i = p.Slices - 1; i >= 0; i--) {
        const double t = double(i) / (p.Slices - 1);
        projection slice = project(waveAt(frames, m, g, t), t, wS, hS, s);
        if (i != p.Slices - 1) {
            setColour(cr, meshColour);
            cairo().cairo_set_line_width(cr, 0.75 * s);
            for (int k = 0; k < m; k += step) {
                cairo().cairo_move_to(cr, behind.points[k].x, behind.points[k].y);
                cairo().cairo_line_to(cr, slice.points[k].x, slice.points[k].y);
                cairo().cairo_stroke(cr);
            }
        }
        strokePoly(cr, slice.points, lineColour, false, s);
        // Moved only after the stroke, since the next, nearer slice draws its mesh lines from
        // these points.
        behind = std::move(slice);
    }
}

box drawHighlight(cairo_t* cr, const pictureSpec& p, const std::vector<frame>& frames, double g, double t) {
    const int s = p.Supersample, wS = p.W * s, hS = p.H * s;
    const projection wave = project(waveAt(frames, p.MeshPoints, g, t), t, wS, hS, s);
    const std::vector<pt>& pts = wave.points;
    const double glowWidth = 4.2 * s;

    // The outline starts and ends on the baseline, so the fill covers the area between the wave
    // and y0, both above and below it. The wider glow goes on next and the thin line last, on top.
    // Needs at least one point.
    cairo().cairo_move_to(cr, pts.front().x, wave.y0);
    for (const pt& q : pts) cairo().cairo_line_to(cr, q.x, q.y);
    cairo().cairo_line_to(cr, pts.back().x, wave.y0);
    cairo().cairo_close_path(cr);
    setColour(cr, listColour(p.FillActive));
    cairo().cairo_fill(cr);
    strokePoly(cr, pts, listColour(p.GlowActive), true, glowWidth);
    strokePoly(cr, pts, listColour(p.LineActive), true, 2.0 * s);

    // The area the drawing can reach: the points, the baseline, half the
    // widest stroke, and a pixel or two of anti-aliasing.
    double top = wave.y0, bottom = wave.y0, left = pts.front().x, right = left;
    for (const pt& q : pts) {
        top = std::min(top, q.y);
        bottom = std::max(bottom, q.y);
        left = std::min(left, q.x);
        right = std::max(right, q.x);
    }
    const double reach = glowWidth / 2 + 2;
    box b;
    // Rounds outwards and then clamps to the canvas. With s = 2 the reach is 6.2, so a bottom of
    // 100 gives y1 = 108. Each end is clamped against its start, so the box can be empty but never
    // inverted. A box that is too small would leave traces of this wave in later cells.
    b.y0 = std::clamp(int(std::floor(top - reach)), 0, hS);
    b.y1 = std::clamp(int(std::ceil(bottom + reach)) + 1, b.y0, hS);
    b.x0 = std::clamp(int(std::floor(left - reach)), 0, wS);
    b.x1 = std::clamp(int(std::ceil(right + reach)) + 1, b.x0, wS);
    return b;
}

// Returns a reference to the argument or to the static frame, so the argument must outlive the
// result.
const std::vector<frame>& framesOrSilence(const std::vector<frame>& frames) {
    // A table always has a frame; an empty list draws as silence rather than
    // reading past it.
    static const std::vector<frame> silence(1, frame{});
    return frames.empty() ? silence : frames;
}

std::vector<std::uint8_t> stripPixels(const pictureSpec& p, const std::vector<frame>& input, unsigned threads) {
    const std::vector<frame>& frames = framesOrSilence(input);
    const int s = p.Supersample, wS = p.W * s, hS = p.H * s;
    const int cells = p.Frames;
    const double g = gainOf(frames);

    // Every slice and mesh line is drawn once; each cell starts from a copy.
    canvas bg(wS, hS);
    if (!bg.ok()) return {};
    drawBackground(bg.cr.get(), p, frames, g);

    // The reduction is linear and local, so the background is reduced once
    // and a cell only redoes the rows and columns its wave touched.
    const reducer red(wS, hS, p.W, p.H);
    // cairo may hold back drawing, so the surface is flushed before its pixels are read directly.
    bg.flush();
    std::vector<float> midBg(std::size_t(hS) * p.W * 4);
    red.horizontal(bg.data(), bg.stride(), 0, hS, midBg.data());
    std::vector<std::uint8_t> cellBg(std::size_t(p.W) * p.H * 4);
    red.vertical(midBg.data(), 0, p.H, 0, p.W, cellBg.data(), p.W * 4);

    const std::size_t cellRGB = std::size_t(p.W) * p.H * 3;
    std::vector<std::uint8_t> strip(cellRGB * std::size_t(cells));
    // Cells [from, to) on a canvas of their own. The background is only
    // read from here on, so several ranges may be drawn at once.
    auto drawCells = [&](int from, int to) {
        // Each range has its own canvas, mid and cell buffers; the ranges share only the strip,
        // where they write separate cells.
        canvas work(wS, hS);
        if (!work.ok()) return false;
        auto restore = [&](int first, int last) {
            if (last <= first) return;
            work.flush();
            std::memcpy(work.data() + std::size_t(first) * work.stride(), bg.data() + std::size_t(first) * bg.stride(),
                        std::size_t(last - first) * bg.stride());
            work.touched();
        };
        restore(0, hS);
        // Starts as the reduced background, so a cell has to recompute only the rows and columns
        // its highlight reached.
        std::vector<float> mid = midBg;
        std::vector<std::uint8_t> cell(cellBg.size());
        for (int j = from; j < to; j++) {
            // The max keeps a single cell from dividing by zero; it is drawn at t = 0.
            const double t = double(j) / std::max(1, cells - 1);
            const box b = drawHighlight(work.cr.get(), p, frames, g, t);
            const auto [c0, c1] = red.columnsReading(b.x0, b.x1);
            work.flush();
            red.horizontal(work.data(), work.stride(), b.y0, b.y1, c0, c1, mid.data());
            const auto [r0, r1] = red.rowsReading(b.y0, b.y1);
            // The vertical pass writes only rows r0 to r1 and columns c0 to c1, so the rest of the
            // cell has to come from the background.
            std::memcpy(cell.data(), cellBg.data(), cell.size());
            red.vertical(mid.data(), r0, r1, c0, c1, cell.data(), p.W * 4);

            // Opaque at last: the premultiplied colour stands as if over black.
            std::uint8_t* out = strip.data() + cellRGB * std::size_t(j);
            for (std::size_t i = 0, n = std::size_t(p.W) * p.H; i < n; i++) {
                out[3 * i] = cell[4 * i];
                out[3 * i + 1] = cell[4 * i + 1];
                out[3 * i + 2] = cell[4 * i + 2];
            }

            // Undoes this cell in both mid and the canvas. Otherwise the next cell's vertical pass
            // could read this wave's rows, and its highlight would be drawn over this one.
            const std::size_t rowFloats = std::size_t(p.W) * 4;
            std::memcpy(mid.data() + std::size_t(b.y0) * rowFloats, midBg.data() + std::size_t(b.y0) * rowFloats,
                        std::size_t(b.y1 - b.y0) * rowFloats * sizeof(float));
            restore(b.y0, b.y1);
        }
        return true;
    };
    // 50 cells with 8 threads allowed make 3 parts, as 50 / 16 rounds down; fewer than 32 cells,
    // or threads = 0, make one.
    const int parts = std::clamp(std::min(int(std::min(threads, 64u)), cells / minCellsPerThread), 1, maxStripThreads);
    std::vector<std::thread> others;
    // One char per part, as neighbouring vector<bool> elements share a byte and could not be
    // written from several threads at once.
    std::vector<char> ok(std::size_t(parts), 0);
    // The end of one range is the start of the next, so no cell is skipped or drawn twice: 50
    // cells in 3 parts give 0-16, 16-33 and 33-50.
    auto range = [&](int k) { return std::pair{cells * k / parts, cells * (k + 1) / parts}; };
    try {
        for (int k = 1; k < parts; k++)
            others.emplace_back([&, k] { ok[std::size_t(k)] = drawCells(range(k).first, range(k).second); });
    } catch (const std::system_error&) {
        // No thread to be had: the rest is drawn here.
    }
    // The first range without a thread. If no thread started at all this is 1, and the ranges from
    // 1 on are drawn below, after range 0.
    const int here = int(others.size()) + 1;
    bool allOk = drawCells(range(0).first, range(0).second);
    // Joined before ok is read and before the locals the threads refer to go away.
    for (auto& t : others) t.join();
    for (int k = 1; k < here; k++) allOk = allOk && ok[std::size_t(k)];
    for (int k = here; k < parts && allOk; k++) allOk = drawCells(range(k).first, range(k).second);
    if (!allOk) return {};
    return strip;
}

Bytes renderStrip(const pictureSpec& p, const std::vector<frame>& frames, unsigned threads) {
    const std::vector<std::uint8_t> rgb = stripPixels(p, frames, threads);
    if (rgb.empty()) return {};
    return encodePngRGB(rgb.data(), p.W, p.H * p.Frames);
}

// Three cells put the highlight at t = 0, 0.5 and 1; skipping one cell's bytes picks the middle
// one.
Bytes renderStripAt(const pictureSpec& p, const std::vector<frame>& frames) {
    pictureSpec three = p;
    three.Frames = 3;
    const std::vector<std::uint8_t> rgb = stripPixels(three, frames);
    if (rgb.empty()) return {};
    const std::size_t cell = std::size_t(p.W) * p.H * 3;
    return encodePngRGB(rgb.data() + cell, p.W, p.H);
}

pictureSpec thumbnailSpec(const pictureSpec& p, int w, int h) {
    pictureSpec q = p;
    // The larger ratio makes the picture cover the area: 800 x 400 for 100 x 100 scales by 0.25 to
    // 200 x 100. A 1600 x 400 picture would become 400 wide and is cut to 200 by the clamp below.
    const double scale = std::min(1.0, std::max(double(w) / std::max(p.W, 1), double(h) / std::max(p.H, 1)));
    q.W = std::clamp(int(std::lround(p.W * scale)), 8, std::max(8, 2 * w));
    q.H = std::clamp(int(std::lround(p.H * scale)), 8, std::max(8, 2 * h));
    q.Supersample = std::clamp(p.Supersample, 1, 4);
    // A line per pixel row of the thumbnail and a point per supersampled
    // column are as much as can show.
    q.Slices = std::clamp(p.Slices, 2, std::max(2, q.H));
    q.MeshPoints = std::clamp(p.MeshPoints, 8, std::max(8, q.W * q.Supersample));
    return q;
}

Bytes renderThumbnail(const pictureSpec& p, const std::vector<frame>& frames, int w, int h) {
    return renderStripAt(thumbnailSpec(p, w, h), frames);
}

}  // namespace zb
