// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How the plugin wants its pictures and name buttons drawn: the parts of its
// slot description (user_slots.json) that the renderers read, and all they
// know of it.
#include <cstdint>
#include <string>
#include <vector>

namespace zb {

struct pictureSpec {
    std::string File;
    std::string Empty;
    int W = 0;
    int H = 0;
    int Frames = 0;
    int Slices = 0;
    int MeshPoints = 0;
    int Supersample = 0;
    // Colour lists: red, green, blue and an optional alpha; each number is
    // used by its low eight bits.
    std::vector<std::int64_t> BG;
    std::vector<std::int64_t> LineActive;
    std::vector<std::int64_t> GlowActive;
    std::vector<std::int64_t> FillActive;
    std::vector<std::int64_t> LineBG;
    std::vector<std::int64_t> MeshBG;

    bool operator==(const pictureSpec&) const = default;
};

struct buttonSpec {
    std::vector<std::string> Files;  // off, on
    std::vector<std::string> Empty;  // off, on
    int W = 0;
    int H = 0;
    int Radius = 0;
    int FontPx = 0;
    std::string Font;
    std::string OffFill;
    std::string OffText;
    std::string OnFill;
    std::string OnText;

    bool operator==(const buttonSpec&) const = default;
};

}  // namespace zb
