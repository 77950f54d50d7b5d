// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The built-in button font as a cairo font face, made once and shared by
// every thread. Glyph lookups and advances are read out of FreeType up
// front and never change afterwards; drawing goes through cairo, which locks
// the FreeType face itself, and through `drawLock` on top of that.
#include <cairo.h>

#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zb {

class buttonFace {
public:
    // The face, or nullptr when FreeType could not read the built-in font.
    static const buttonFace& get();

    cairo_font_face_t* face() const { return face_; }
    // Glyph index of a character; 0, the font's placeholder, when missing.
    unsigned glyphOf(char32_t c) const;
    // Unhinted advance in ems.
    double advance(unsigned glyph) const;
    std::mutex& drawLock() const { return lock_; }

    ~buttonFace();
    buttonFace(const buttonFace&) = delete;
    buttonFace& operator=(const buttonFace&) = delete;

private:
    buttonFace();
    cairo_font_face_t* face_ = nullptr;
    std::unordered_map<char32_t, unsigned> glyphs_;
    std::vector<double> advances_;
    mutable std::mutex lock_;
};

// Characters of a UTF-8 text; bytes that form no character read as U+FFFD.
std::u32string decodeUtf8(std::string_view s);

}  // namespace zb
