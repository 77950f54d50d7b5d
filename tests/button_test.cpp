// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <cmath>
#include <thread>

#include "device/render/button.h"
#include "device/render/font.h"
#include "device/render/png_codec.h"
#include "device/slot_spec.h"
#include "support/png_image.h"

using namespace zb;
using zbtest::decoded;
using zbtest::px;

namespace {

// The plugin's own button settings.
buttonSpec plugin() { return defaultSpec().Button; }


// How far a pixel has gone from the fill colour towards the text colour,
// measured on the channel where the two differ most.
double ink(const std::uint8_t* p, rgba fill, rgba text) {
    int best = 0;
    for (int c = 1; c < 3; c++)
        if (std::abs((&text.r)[c] - (&fill.r)[c]) > std::abs((&text.r)[best] - (&fill.r)[best])) best = c;
    return double(p[best] - (&fill.r)[best]) / ((&text.r)[best] - (&fill.r)[best]);
}

struct inkBox {
    int left = 1 << 20, right = -1, top = 1 << 20, bottom = -1;
};

// The rows and columns where the text shows at least half strength.
inkBox textBox(const pngImage& img, rgba fill, rgba text) {
    inkBox b;
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++)
            if (px(img, x, y)[3] == 255 && ink(px(img, x, y), fill, text) > 0.5) {
                b.left = std::min(b.left, x);
                b.right = std::max(b.right, x);
                b.top = std::min(b.top, y);
                b.bottom = std::max(b.bottom, y);
            }
    return b;
}

// The text's advance width in ems, read with FreeType straight from the
// built-in font (no kerning).
double ems(const std::string& ascii) {
    FT_Library lib;
    FT_Face face;
    EXPECT_EQ(FT_Init_FreeType(&lib), 0);
    const auto data = buttonFontData();
    EXPECT_EQ(FT_New_Memory_Face(lib, data.data(), FT_Long(data.size()), 0, &face), 0);
    double sum = 0;
    for (char c : ascii) {
        FT_Fixed a = 0;
        FT_Get_Advance(face, FT_Get_Char_Index(face, FT_ULong(c)), FT_LOAD_NO_SCALE, &a);
        sum += double(a) / face->units_per_EM;
    }
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return sum;
}

// The text size in button pixels the plugin's rule picks: from FontPx down
// by one pixel while wider than W - 16, no lower than 9.
int expectedSize(const buttonSpec& b, const std::string& text) {
    int px = b.FontPx;
    while (std::floor(ems(text) * 4 * px) > 4 * (b.W - 16) && 4 * px > 36) px--;
    return px;
}

}  // namespace

TEST(Button, HexColours) {
    struct Case {
        const char* text;
        rgba want;
    } cases[] = {
        {"#8a52e8", {138, 82, 232, 255}},
        {"#FFFFFF", {255, 255, 255, 255}},
        {"ffffff", {255, 255, 255, 255}},
        {"#ffffff", {255, 255, 255, 255}},
        {"#fff", {0, 15, 255, 255}},
        {"#2A002b", {42, 0, 43, 255}},
        {"#ff112233", {17, 34, 51, 255}},    // the top byte is not alpha
        {"#123456789", {255, 255, 255, 255}},  // too large: the largest 32-bit value
        {"#zz0000", {0, 0, 0, 255}},
        {"0x12", {0, 0, 0, 255}},
        {"#", {0, 0, 0, 255}},
        {"", {0, 0, 0, 255}},
        {"-1", {0, 0, 0, 255}},
    };
    for (const Case& c : cases) EXPECT_EQ(hexColor(c.text), c.want) << c.text;
}

TEST(Button, SizeFormatAndCorners) {
    const buttonSpec b = plugin();
    for (bool on : {false, true}) {
        const pngImage img = decoded(renderButton(b, "Saw", on));
        ASSERT_EQ(img.width, 188);
        ASSERT_EQ(img.height, 40);
        EXPECT_EQ(img.colorType, 6);  // truecolour with alpha
        for (auto [x, y] : {std::pair{0, 0}, {187, 0}, {0, 39}, {187, 39}})
            EXPECT_EQ(px(img, x, y)[3], 0) << x << "," << y;
        // Inside, the fill colour itself, straight alpha.
        const rgba fill = hexColor(on ? b.OnFill : b.OffFill);
        for (auto [x, y] : {std::pair{4, 20}, {94, 3}, {180, 35}}) {
            const std::uint8_t* p = px(img, x, y);
            EXPECT_EQ(p[3], 255);
            EXPECT_NEAR(p[0], fill.r, 1);
            EXPECT_NEAR(p[1], fill.g, 1);
            EXPECT_NEAR(p[2], fill.b, 1);
        }
        // A partly covered corner pixel keeps the fill's colour, not a
        // darkened one (within what 8-bit premultiplied values can hold).
        const std::uint8_t* edge = px(img, 1, 1);
        ASSERT_GT(edge[3], 0);
        ASSERT_LT(edge[3], 255);
        const double slack = 255.0 / edge[3] + 1;
        EXPECT_NEAR(edge[0], fill.r, slack);
        EXPECT_NEAR(edge[1], fill.g, slack);
        EXPECT_NEAR(edge[2], fill.b, slack);
    }
}

TEST(Button, SquareCornersLeaveTheLastColumnPartlyTransparent) {
    buttonSpec b = plugin();
    b.Radius = 0;
    const pngImage img = decoded(renderButton(b, "Saw", false));
    EXPECT_EQ(px(img, 0, 0)[3], 255);
    for (auto [x, y] : {std::pair{187, 20}, {94, 39}, {187, 39}}) {
        EXPECT_GT(px(img, x, y)[3], 0) << x << "," << y;
        EXPECT_LT(px(img, x, y)[3], 255) << x << "," << y;
    }
}

TEST(Button, ShortNameIsCentredAtFullSize) {
    const buttonSpec b = plugin();
    const rgba fill = hexColor(b.OffFill), text = hexColor(b.OffText);
    const inkBox box = textBox(decoded(renderButton(b, "SAW", false)), fill, text);
    // Centred across; the baseline (the bottom of the capitals) at
    // 20 + 0.35 * 15 = 25.25, the capitals about 0.7 em tall.
    EXPECT_NEAR((box.left + box.right + 1) / 2.0, 94, 1.0);
    EXPECT_NEAR(box.bottom + 1, 25.25, 1.0);
    EXPECT_NEAR(box.bottom - box.top + 1, 0.7 * 15, 1.5);
}

TEST(Button, LongNamesShrinkOnePixelAtATimeDownToNine) {
    struct Case {
        std::string name;
        int width;
        int size;  // button pixels the rule must pick
    } cases[] = {
        {"Saw", 188, 15},
        {"WWWWWWWWWWWWWWW", 188, 0},  // worked out from the font below
        {"MMMMMMMMMMMMMMM", 188, 0},
        {"Basic Shapes 01", 120, 0},
        {"WWWWWWWWWWWWWWW", 60, 9},  // can't fit at all: 9 px, over the edges
    };
    for (Case& c : cases) {
        buttonSpec b = plugin();
        b.W = c.width;
        const int want = expectedSize(b, c.name);
        if (c.size) {
            EXPECT_EQ(want, c.size) << c.name;
        }
        ASSERT_GE(want, 9);
        const Bytes got = renderButton(b, c.name, false);
        // The same text started at the picked size is the same picture; one
        // pixel smaller is not.
        buttonSpec at = b;
        at.FontPx = want;
        EXPECT_EQ(got, renderButton(at, c.name, false)) << c.name;
        if (want > 9) {
            at.FontPx = want - 1;
            EXPECT_NE(got, renderButton(at, c.name, false)) << c.name;
        }
        const inkBox box = textBox(decoded(got), hexColor(b.OffFill), hexColor(b.OffText));
        if (std::floor(ems(c.name) * 4 * want) <= 4 * (c.width - 16)) {
            EXPECT_GE(box.left, 7) << c.name;
            EXPECT_LE(box.right, c.width - 8) << c.name;
        }
    }
    // At least one of the wide names needed shrinking but not to the floor.
    EXPECT_LT(expectedSize(plugin(), "WWWWWWWWWWWWWWW"), 15);
    EXPECT_GT(expectedSize(plugin(), "WWWWWWWWWWWWWWW"), 9);
}

TEST(Button, OverlongTextRunsOverTheEdges) {
    buttonSpec b = plugin();
    b.W = 60;
    const pngImage img = decoded(renderButton(b, "WWWWWWWWWWWWWWW", true));
    const rgba fill = hexColor(b.OnFill), text = hexColor(b.OnText);
    const inkBox box = textBox(img, fill, text);
    EXPECT_LE(box.left, 1);
    EXPECT_GE(box.right, 58);
    // Nine pixel capitals.
    EXPECT_NEAR(box.bottom - box.top + 1, 0.7 * 9, 1.5);
}

TEST(Button, OnAndOffDifferOnlyInColour) {
    const buttonSpec b = plugin();
    for (const std::string name : {"Saw", "Basic Shapes 01", "WWWWWWWWWWWWWWW"}) {
        const pngImage off = decoded(renderButton(b, name, false));
        const pngImage on = decoded(renderButton(b, name, true));
        const rgba offFill = hexColor(b.OffFill), offText = hexColor(b.OffText);
        const rgba onFill = hexColor(b.OnFill), onText = hexColor(b.OnText);
        double worst = 0;
        int inked = 0;
        for (int y = 0; y < 40; y++)
            for (int x = 0; x < 188; x++) {
                const std::uint8_t* a = px(off, x, y);
                const std::uint8_t* c = px(on, x, y);
                ASSERT_EQ(a[3], c[3]) << x << "," << y;
                if (a[3] != 255) continue;
                const double ia = ink(a, offFill, offText), ic = ink(c, onFill, onText);
                worst = std::max(worst, std::abs(ia - ic));
                inked += ia > 0.5;
            }
        EXPECT_LT(worst, 0.05) << name;
        EXPECT_GT(inked, 20) << name;
    }
}

TEST(Button, MissingCharactersTakeThePlaceholdersRoom) {
    // The font's placeholder glyph is blank but has an advance of 0.235 em:
    // a missing character or a broken byte leaves a gap of that width.
    const buttonSpec b = plugin();
    const rgba fill = hexColor(b.OffFill), text = hexColor(b.OffText);
    const inkBox plain = textBox(decoded(renderButton(b, "AB", false)), fill, text);
    for (const std::string& name : {std::string("A\xe4\xb8\xad" "B"), std::string("A\xff" "B"),
                                    std::string("A\xc3" "B")}) {
        const inkBox gap = textBox(decoded(renderButton(b, name, false)), fill, text);
        EXPECT_NEAR(gap.right - gap.left, plain.right - plain.left + 0.235 * 15, 1.0) << name;
    }
    for (const std::string& name : {std::string("\xe4\xb8\xad\xe6\x96\x87"), std::string("\xc3")}) {
        const pngImage img = decoded(renderButton(b, name, false));
        EXPECT_EQ(img.width, 188);
        EXPECT_EQ(img.height, 40);
    }
}

TEST(Button, BadColoursDrawBlack) {
    buttonSpec b = plugin();
    b.OffFill = "purple";
    const pngImage img = decoded(renderButton(b, "Saw", false));
    const std::uint8_t* p = px(img, 4, 20);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[2], 0);
    EXPECT_EQ(p[3], 255);
}

TEST(Button, ThreadsRenderTheSameButtons) {
    const buttonSpec b = plugin();
    const std::vector<std::string> names = {"Saw", "Basic Shapes 01", "WWWWWWWWWWWWWWW", "Pad \xe2\x82\xac"};
    std::vector<Bytes> alone;
    for (const auto& n : names) alone.push_back(renderButton(b, n, true));
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; round++)
                for (std::size_t i = 0; i < names.size(); i++)
                    mismatches[t] += renderButton(b, names[i], true) != alone[i];
        });
    for (auto& th : threads) th.join();
    for (int m : mismatches) EXPECT_EQ(m, 0);
}
