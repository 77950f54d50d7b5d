// SPDX-License-Identifier: GPL-3.0-or-later
#include <unicode/uchar.h>

#include "library/library.h"

namespace zb {

namespace {

// Turns a file path into a table name of printable ASCII. cleanName() takes the last path element,
// drops its extension, maps the characters nextChar() decodes, squeezes runs of spaces and cuts
// the rest to nameMax bytes. "C:\x\Über  bass.wav" becomes "?ber bass".
bool isSep(char c) { return c == '/' || c == '\\'; }

// The last path element by Windows rules on every OS, so a name never
// depends on where it was imported.
std::string_view lastElement(std::string_view s) {
    if (s.size() >= 2 && s[1] == ':' && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')))
        s.remove_prefix(2);
    while (!s.empty() && isSep(s.back())) s.remove_suffix(1);
    auto i = s.find_last_of("/\\");
    return i == std::string_view::npos ? s : s.substr(i + 1);
}

// Decodes one UTF-8 character at s[i]; -1 for an invalid byte (consumes one).
char32_t nextChar(std::string_view s, std::size_t& i, bool& valid) {
    auto b0 = static_cast<unsigned char>(s[i]);
    valid = true;
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    // The lead byte's top bits give the length; 0 marks a byte that can't start a character. For
    // C3 A9 the length is 2 and c goes from 3 to 0xE9.
    int len = (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
    char32_t c = len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    bool ok = len > 0 && i + static_cast<std::size_t>(len) <= s.size();
    for (int k = 1; ok && k < len; ++k) {
        auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        ok = (b & 0xC0) == 0x80;
        c = (c << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are invalid too.
    if (ok) {
        // Indexed by length, the smallest value that needs it: C0 80 decodes to 0, below 0x80, and
        // is refused.
        static constexpr char32_t minOf[] = {0, 0, 0x80, 0x800, 0x10000};
        ok = c >= minOf[len] && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    }
    if (!ok) {
        ++i;
        valid = false;
        return 0;
    }
    i += static_cast<std::size_t>(len);
    return c;
}

}  // namespace

std::string cleanName(const std::string& s) {
    std::string_view base = lastElement(s);
    auto dot = s.find_last_of('.');
    // A dot with a separator after it belongs to a folder: "a.b/c" keeps "c" whole.
    if (dot != std::string::npos && s.find_first_of("/\\", dot) == std::string::npos) {
        std::string_view ext = std::string_view(s).substr(dot);
        if (base.size() >= ext.size() && base.substr(base.size() - ext.size()) == ext)
            base.remove_suffix(ext.size());
    }

    std::string mapped;
    for (std::size_t i = 0; i < base.size();) {
        bool valid = false;
        char32_t c = nextChar(base, i, valid);
        // Invalid bytes vanish, while a valid letter or digit outside ASCII leaves a "?" so that
        // its place still shows.
        if (!valid) continue;
        if (c == '\t' || c == '\n' || c == '\r') mapped += ' ';
        else if (c >= 32 && c <= 126) mapped += static_cast<char>(c);
        else if (u_isalpha(static_cast<UChar32>(c)) || u_isdigit(static_cast<UChar32>(c))) mapped += '?';
    }

    std::string name;
    for (std::size_t i = 0; i < mapped.size();) {
        while (i < mapped.size() && mapped[i] == ' ') ++i;
        std::size_t j = i;
        while (j < mapped.size() && mapped[j] != ' ') ++j;
        if (j > i) {
            if (!name.empty()) name += ' ';
            name.append(mapped, i, j - i);
        }
        i = j;
    }
    // mapped holds ASCII only, so the cut can't split a character, but it can leave a space at the
    // end.
    if (name.size() > nameMax) {
        name.resize(nameMax);
        while (!name.empty() && name.back() == ' ') name.pop_back();
    }
    // Nothing is left of ".wav", say, or of a name made only of symbols outside ASCII.
    return name.empty() ? "Table" : name;
}

}  // namespace zb
