// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The pieces of the wavetable picture, shared by the renderer and its tests.
#include <cairo.h>

#include <cstdint>
#include <vector>

#include "device/render/canvas.h"
#include "device/render/render_spec.h"
#include "wav/table.h"

namespace zb {

struct pt {
    double x = 0, y = 0;
};

// The m values of the wave at position t (0 the first frame, 1 the last),
// interpolated between the two nearest frames and scaled by gain g. The
// values run from each frame's last sample to its first.
std::vector<double> waveAt(const std::vector<frame>& frames, int m, double g, double t);

struct projection {
    std::vector<pt> points;
    double y0 = 0;  // baseline
};

// The wave's points on a wS x hS canvas drawn at scale s: the front wave
// (t = 0) at the bottom left, the back wave (t = 1) at the top right.
projection project(const std::vector<double>& wave, double t, int wS, int hS, int s);

void strokePoly(cairo_t* cr, const std::vector<pt>& points, colour8 c, bool roundJoin, double width);

// A colour list of the spec: red, green, blue, optional alpha, each by its
// low eight bits. Missing numbers read as 0 (alpha as 255).
colour8 listColour(const std::vector<std::int64_t>& list);

// 1 for quiet tables, 1/peak for those whose peak exceeds 1.
double gainOf(const std::vector<frame>& frames);

// Fills the canvas with BG and draws every slice and mesh line on it.
void drawBackground(cairo_t* cr, const pictureSpec& p, const std::vector<frame>& frames, double g);

// Canvas pixels [x0, x1) x [y0, y1).
struct box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Draws the filled, glowing wave at position t; returns the area it may
// have touched.
box drawHighlight(cairo_t* cr, const pictureSpec& p, const std::vector<frame>& frames, double g, double t);

// The strip as R G B bytes, W wide and H * cells high; empty when the
// drawing surfaces can't be made.
std::vector<std::uint8_t> stripPixels(const pictureSpec& p, const std::vector<frame>& frames, unsigned threads = 1);

}  // namespace zb
