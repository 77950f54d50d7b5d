// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "device/render/canvas.h"
#include "device/render/catmull_rom.h"
#include "device/render/picture.h"
#include "device/render/picture_parts.h"
#include "device/render/png_codec.h"
#include "device/slot_spec.h"
#include "support/png_image.h"

using namespace zb;
using zbtest::decoded;
using zbtest::px;

namespace {

// The plugin's own picture settings.
pictureSpec plugin() { return defaultSpec().Picture; }

std::vector<frame> constant(std::initializer_list<float> values) {
    std::vector<frame> frames;
    for (float v : values) {
        frame f;
        f.fill(v);
        frames.push_back(f);
    }
    return frames;
}

std::vector<frame> ramp() {
    frame f;
    for (int i = 0; i < frameLen; i++) f[i] = -1.0f + 2.0f * i / (frameLen - 1);
    return {f};
}

// A loud, busy table: 256 frames, peak 1.6.
std::vector<frame> busy() {
    std::vector<frame> frames(256);
    for (int k = 0; k < 256; k++)
        for (int i = 0; i < frameLen; i++) {
            const double ph = 2 * M_PI * i / frameLen;
            frames[k][i] = float(1.6 * std::sin(ph + (k / 40.0) * std::sin(5 * ph)));
        }
    return frames;
}


// The geometry the plugin expects for its 194 x 70 cells drawn at 4x, in
// cell pixels: baseline, wave amplitude and horizontal span at depth t.
double baseline(double t) { return (195.8 - 111.6 * t) / 4; }
constexpr double amplitude = 68.2 / 4;
double leftEnd(double t) { return (16 + 208.32 * t) / 4; }
double rightEnd(double t) { return (16 + 208.32 * t + 535.68) / 4; }

// Where the bright active line crosses column x of cell `cell`: the centre
// of the pixels whose green passes 180 (the background never gets there).
// NaN when the column holds no line.
double lineRow(const pngImage& img, int cell, int h, int x) {
    double sum = 0, weight = 0;
    for (int y = 0; y < h; y++) {
        const double w = std::max(0, int(px(img, x, cell * h + y)[1]) - 180);
        sum += w * (y + 0.5);
        weight += w;
    }
    return weight > 0 ? sum / weight : NAN;
}

// First and last columns of the cell that hold the active line.
std::pair<int, int> lineColumns(const pngImage& img, int cell, int w, int h) {
    int first = -1, last = -1;
    for (int x = 0; x < w; x++)
        if (!std::isnan(lineRow(img, cell, h, x))) {
            if (first < 0) first = x;
            last = x;
        }
    return {first, last};
}

}  // namespace

TEST(Picture, StripSizesAndFormat) {
    struct Case {
        int frames;
        int width, height;
    } cases[] = {{64, 194, 4480}, {1, 194, 70}, {3, 194, 210}};
    for (const Case& c : cases) {
        pictureSpec p = plugin();
        p.Frames = c.frames;
        const pngImage img = decoded(renderStrip(p, busy()));
        EXPECT_EQ(img.width, c.width) << c.frames;
        EXPECT_EQ(img.height, c.height) << c.frames;
        EXPECT_EQ(img.colorType, 2) << c.frames;  // truecolour, no alpha
    }
}

TEST(Picture, PreviewIsOneCellWhateverTheFrames) {
    for (int frames : {1, 3, 64, 200}) {
        pictureSpec p = plugin();
        p.Frames = frames;
        const pngImage img = decoded(renderStripAt(p, constant({0})));
        EXPECT_EQ(img.width, 194);
        EXPECT_EQ(img.height, 70);
        EXPECT_EQ(img.colorType, 2);
        // The highlighted wave lies at the middle of the table.
        EXPECT_NEAR(lineRow(img, 0, 70, 97), baseline(0.5), 0.5) << frames;
    }
}

TEST(Picture, HighlightMovesFromFrontToBack) {
    // Silence: every wave is flat on its baseline, so the active line's row
    // and ends show the projection directly.
    const pngImage img = decoded(renderStrip(plugin(), constant({0, 0, 0, 0})));
    for (int cell : {0, 1, 32, 62, 63}) {
        const double t = cell / 63.0;
        const double mid = (leftEnd(t) + rightEnd(t)) / 2;
        EXPECT_NEAR(lineRow(img, cell, 70, int(mid)), baseline(t), 0.5) << "cell " << cell;
        const auto [first, last] = lineColumns(img, cell, 194, 70);
        // Round ends of a two-pixel line reach one pixel past the points.
        EXPECT_NEAR(first, leftEnd(t) - 1, 1.5) << "cell " << cell;
        EXPECT_NEAR(last, rightEnd(t), 1.5) << "cell " << cell;
    }
    // Cell 32 lies just behind the middle.
    EXPECT_LT(lineRow(img, 32, 70, 97), baseline(0.5));
}

TEST(Picture, OneFrameStripHighlightsTheFrontWave) {
    pictureSpec p = plugin();
    p.Frames = 1;
    const pngImage img = decoded(renderStrip(p, constant({0, 0})));
    EXPECT_NEAR(lineRow(img, 0, 70, 70), baseline(0), 0.5);
}

TEST(Picture, GainScalesLoudTablesOnly) {
    struct Case {
        const char* name;
        std::vector<frame> frames;
        int cell;
        double value;  // the drawn value, after the gain
    } cases[] = {
        {"quiet table is not amplified", constant({0.5f}), 0, 0.5},
        {"peak 2 is drawn at half", constant({2.0f}), 0, 1.0},
        {"minus one reaches the bottom margin", constant({-1.0f}), 0, -1.0},
        {"gain comes from the loudest frame", constant({1.0f, 2.0f}), 0, 0.5},
        {"plus one at the back reaches the top margin", constant({1.0f, 2.0f}), 63, 1.0},
    };
    for (const Case& c : cases) {
        const pngImage img = decoded(renderStrip(plugin(), c.frames));
        const double t = c.cell / 63.0;
        const double expect = baseline(t) - c.value * amplitude;
        EXPECT_NEAR(lineRow(img, c.cell, 70, int((leftEnd(t) + rightEnd(t)) / 2)), expect, 0.5) << c.name;
    }
}

TEST(Picture, RampIsDrawnFromItsLastSample) {
    // A ramp rising from -1 to +1 falls from left to right on the picture.
    const pngImage img = decoded(renderStrip(plugin(), ramp()));
    const double left = lineRow(img, 0, 70, int(leftEnd(0)) + 3);
    const double right = lineRow(img, 0, 70, int(rightEnd(0)) - 3);
    EXPECT_NEAR(left, baseline(0) - amplitude, 1.5);
    EXPECT_NEAR(right, baseline(0) + amplitude, 1.5);
}

TEST(Picture, TranslucentBackgroundEndsOpaqueOverBlack) {
    pictureSpec p = plugin();
    p.BG = {200, 100, 50, 128};
    p.Frames = 2;
    const pngImage img = decoded(renderStrip(p, constant({0})));
    EXPECT_EQ(img.colorType, 2);
    for (int y : {0, 70, 139}) {
        const std::uint8_t* c = px(img, 0, y);
        EXPECT_NEAR(c[0], 100, 1);
        EXPECT_NEAR(c[1], 50, 1);
        EXPECT_NEAR(c[2], 25, 1);
        EXPECT_EQ(c[3], 255);
    }
}

TEST(Picture, ShortColourListsDrawWithoutReadingPastThem) {
    pictureSpec p = plugin();
    p.LineActive = {};
    p.GlowActive = {1};
    p.MeshBG = {300, 2};  // 300 is used by its low eight bits
    const pngImage img = decoded(renderStrip(p, busy()));
    EXPECT_EQ(img.height, 4480);
    EXPECT_EQ(listColour({300, 2}).r, 44);
    EXPECT_EQ(listColour({10, 20, 30}).a, 255);
}

TEST(Picture, EmptyFrameListDrawsSilence) {
    pictureSpec p = plugin();
    p.Frames = 2;
    const pngImage img = decoded(renderStrip(p, {}));
    EXPECT_NEAR(lineRow(img, 0, 70, 70), baseline(0), 0.5);
}

// Each cell redoes only the area its wave touched; it must equal the whole
// canvas of that cell reduced from scratch.
TEST(Picture, CellsEqualAFullReductionOfTheirCanvas) {
    pictureSpec p = plugin();
    p.Frames = 9;
    const std::vector<frame> frames = busy();
    const std::vector<std::uint8_t> strip = stripPixels(p, frames);
    ASSERT_EQ(strip.size(), std::size_t(194) * 70 * 9 * 3);
    const double g = gainOf(frames);
    ASSERT_NEAR(g, 1 / 1.6, 1e-6);
    const reducer red(776, 280, 194, 70);
    for (int j = 0; j < p.Frames; j++) {
        canvas c(776, 280);
        ASSERT_TRUE(c.ok());
        drawBackground(c.cr.get(), p, frames, g);
        drawHighlight(c.cr.get(), p, frames, g, j / 8.0);
        c.flush();
        const std::vector<std::uint8_t> full = red.reduce(c.data(), c.stride());
        int diff = 0;
        for (std::size_t i = 0; i < std::size_t(194) * 70; i++)
            for (int k = 0; k < 3; k++)
                diff += full[4 * i + k] != strip[std::size_t(j) * 194 * 70 * 3 + 3 * i + k];
        EXPECT_EQ(diff, 0) << "cell " << j;
    }
}

TEST(Picture, CatmullRomKernel) {
    EXPECT_DOUBLE_EQ(catmullRom(0), 1);
    EXPECT_DOUBLE_EQ(catmullRom(0.5), 0.5625);
    EXPECT_DOUBLE_EQ(catmullRom(1), 0);
    EXPECT_DOUBLE_EQ(catmullRom(1.5), -0.0625);
    EXPECT_DOUBLE_EQ(catmullRom(-1.5), -0.0625);
    EXPECT_DOUBLE_EQ(catmullRom(2), 0);
    EXPECT_DOUBLE_EQ(catmullRom(3), 0);
    // Shrinking by 4 widens the kernel to 16 taps, weights summing to 1.
    const axisTaps taps(776, 194);
    EXPECT_EQ(taps.taps, 16);
    for (int x : {0, 1, 97, 193}) {
        double sum = 0;
        for (int k = 0; k < taps.taps; k++) sum += taps.weights[std::size_t(x) * taps.taps + k];
        EXPECT_NEAR(sum, 1, 1e-6) << x;
    }
    // An interior output pixel centred between inputs 389 and 390: the
    // nearest taps at distance 0.5/4 each.
    const int x = 97;
    const int nearest = 389 - taps.first[x];
    const double w = catmullRom(0.125);
    double total = 0;
    for (int i = -8; i < 8; i++) total += catmullRom((i + 0.5) / 4);
    EXPECT_NEAR(taps.weights[std::size_t(x) * taps.taps + nearest], w / total, 1e-6);
}

TEST(Picture, ReducerKeepsFlatColourAndClampsOvershoot) {
    canvas c(64, 64);
    ASSERT_TRUE(c.ok());
    // Left half opaque white, right half transparent: the cubic overshoots on
    // both sides of the edge, which must not leave the 0..alpha range.
    cairo_rectangle(c.cr.get(), 0, 0, 32, 64);
    setColour(c.cr.get(), {255, 255, 255, 255});
    cairo_fill(c.cr.get());
    c.flush();
    const reducer red(64, 64, 16, 16);
    const std::vector<std::uint8_t> out = red.reduce(c.data(), c.stride());
    for (int y = 0; y < 16; y++) {
        EXPECT_EQ(out[(y * 16 + 0) * 4 + 3], 255);
        EXPECT_EQ(out[(y * 16 + 15) * 4 + 3], 0);
        for (int x = 0; x < 16; x++) {
            const std::uint8_t* p = &out[(y * 16 + x) * 4];
            EXPECT_LE(p[0], p[3]);
        }
    }
}

TEST(Picture, ThreadsRenderTheSameStrips) {
    pictureSpec p = plugin();
    p.Frames = 16;
    const std::vector<frame> frames = busy();
    const Bytes alone = renderStrip(p, frames);
    std::vector<Bytes> results(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; i++) threads.emplace_back([&, i] { results[i] = renderStrip(p, frames); });
    for (auto& t : threads) t.join();
    for (const Bytes& r : results) EXPECT_EQ(r, alone);
}

// A strip may be drawn on several threads at once, and one of few cells
// always is on one: cell 2k of 33 cells is the frame at the same place as
// cell k of 17, and must come out the same to the byte.
TEST(Picture, CellsDrawnOnSeveralThreadsAreThoseDrawnOnOne) {
    std::vector<frame> frames(40);
    for (std::size_t f = 0; f < frames.size(); f++)
        for (int i = 0; i < frameLen; i++)
            frames[f][i] = float(std::sin(2 * M_PI * i * (1 + f % 3) / frameLen + 0.1 * double(f)) * 0.9);
    pictureSpec many = plugin(), few = plugin();
    many.Frames = 33;
    few.Frames = 17;
    const auto a = decoded(renderStrip(many, frames, 4)), b = decoded(renderStrip(few, frames, 4));
    ASSERT_EQ(a.height, many.H * 33);
    ASSERT_EQ(b.height, few.H * 17);
    const std::size_t cell = std::size_t(few.W) * few.H * 4;
    for (std::size_t k = 0; k < 17; k++)
        EXPECT_EQ(std::memcmp(a.rgba.data() + 2 * k * cell, b.rgba.data() + k * cell, cell), 0) << "cell " << k;
}
