// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/render/button_face.h"

#include "device/render/drawing_libraries.h"

#include <memory>

#include "device/render/font.h"

namespace zb {

namespace {

// FreeType's library and face live as long as cairo holds the font face,
// which may be past our own reference (cairo keeps recent fonts cached).
struct ftOwned {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    // The face goes first: closing the library also frees its faces, so the other order would free
    // the face twice.
    ~ftOwned() {
        if (face) freetype().FT_Done_Face(face);
        if (lib) freetype().FT_Done_FreeType(lib);
    }
};

// Cairo tells user data apart by the key's address, so this object must stay in place; its value
// is not used.
const cairo_user_data_key_t ownedKey{};

void dropOwned(void* p) { delete static_cast<ftOwned*>(p); }

}  // namespace

// On any early return face_ stays null, and owned frees whatever FreeType objects were made so
// far.
buttonFace::buttonFace() {
    auto owned = std::make_unique<ftOwned>();
    if (freetype().FT_Init_FreeType(&owned->lib) != 0) return;
    const auto data = buttonFontData();
    // FreeType reads from these bytes without copying them, so they must outlive the face.
    if (freetype().FT_New_Memory_Face(owned->lib, data.data(), FT_Long(data.size()), 0, &owned->face) != 0) return;
    FT_Face f = owned->face;
    freetype().FT_Select_Charmap(f, FT_ENCODING_UNICODE);
    FT_UInt g = 0;
    // FreeType sets g to 0 when no character is left, which ends the walk.
    for (FT_ULong c = freetype().FT_Get_First_Char(f, &g); g != 0; c = freetype().FT_Get_Next_Char(f, c, &g))
        glyphs_.emplace(char32_t(c), unsigned(g));
    const double em = f->units_per_EM ? double(f->units_per_EM) : 1000.0;
    advances_.resize(std::size_t(f->num_glyphs));
    for (FT_Long i = 0; i < f->num_glyphs; i++) {
        FT_Fixed a = 0;
        // Unscaled advances come in font units, so 600 in a font of 1000 units per em is stored as
        // 0.6. A glyph whose advance can't be read keeps 0.
        if (freetype().FT_Get_Advance(f, FT_UInt(i), FT_LOAD_NO_SCALE, &a) == 0) advances_[std::size_t(i)] = double(a) / em;
    }

    cairo_font_face_t* cf = cairo().cairo_ft_font_face_create_for_ft_face(f, FT_LOAD_NO_HINTING);
    if (cairo().cairo_font_face_status(cf) != CAIRO_STATUS_SUCCESS) {
        cairo().cairo_font_face_destroy(cf);
        return;
    }
    // From here cairo deletes the FreeType objects when it drops the font face. If attaching them
    // fails, they still belong to owned, so only the cairo face is dropped by hand.
    if (cairo().cairo_font_face_set_user_data(cf, &ownedKey, owned.get(), dropOwned) != CAIRO_STATUS_SUCCESS) {
        cairo().cairo_font_face_destroy(cf);
        return;
    }
    // Let go only after cairo has taken the pointer; otherwise both would delete it.
    owned.release();
    face_ = cf;
}

buttonFace::~buttonFace() {
    if (face_) cairo().cairo_font_face_destroy(face_);
}

const buttonFace& buttonFace::get() {
    // Made on first use (thread-safe), read-only afterwards.
    static const buttonFace instance;
    return instance;
}

unsigned buttonFace::glyphOf(char32_t c) const {
    auto it = glyphs_.find(c);
    return it == glyphs_.end() ? 0 : it->second;
}

double buttonFace::advance(unsigned glyph) const {
    return glyph < advances_.size() ? advances_[glyph] : 0.0;
}

std::u32string decodeUtf8(std::string_view s) {
    std::u32string out;
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        // The lead byte's top bits give the length: 0xC3 starts two bytes. A continuation byte
        // standing alone gets length 0 and is refused.
        int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        char32_t c = len == 1 ? b : len == 2 ? (b & 0x1f) : len == 3 ? (b & 0x0f) : (b & 0x07);
        bool ok = len > 0 && i + std::size_t(len) <= s.size();
        for (int k = 1; ok && k < len; k++) {
            const unsigned char n = static_cast<unsigned char>(s[i + std::size_t(k)]);
            if ((n >> 6) != 2) ok = false;
            c = (c << 6) | (n & 0x3f);
        }
        // Overlong forms, surrogates and values past Unicode are no characters.
        static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        // least holds the smallest value that needs each length, so C0 80, which decodes to 0, is
        // refused as below 0x80.
        if (ok && (c < least[len] || (c >= 0xd800 && c <= 0xdfff) || c > 0x10ffff)) ok = false;
        if (!ok) {
            out.push_back(0xfffd);
            // Only one byte is skipped, so the next is tried as a new start: a cut-off E2 82 gives
            // two U+FFFD.
            i++;
            continue;
        }
        out.push_back(c);
        i += std::size_t(len);
    }
    return out;
}

}  // namespace zb
