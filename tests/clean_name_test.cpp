// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "library/library.h"

// Only the last path part and its last extension are cut off, so "archive.tar.gz" keeps ".tar".
// Names end at 15 characters, and a blank left at the cut is trimmed: "abcdefghijklmn opq" gives
// 14 letters. When nothing remains, "Table" stands in.
TEST(CleanName, Table) {
    struct Case {
        std::string in, want;
    };
    // Letters and digits outside ASCII become "?", while emoji vanish. Split literals such as
    // "\x7F" "char" keep the hex escape from swallowing the next letter.
    const std::vector<Case> cases = {
        {"C:\\Samples\\Warm  Pad (B).wav", "Warm Pad (B)"},
        {"/home/me/Warm  Pad (B).wav", "Warm Pad (B)"},
        {"D:Pads/mixed\\sep/Glass.wav", "Glass"},
        {"C:Bells.wav", "Bells"},
        {"Caf\xC3\xA9 Noir.wav", "Caf? Noir"},
        {"tab\tname.wav", "tab name"},
        {"line\nfeed\r.wav", "line feed"},
        {"A very long wavetable name.wav", "A very long wav"},
        {"abcdefghijklmn opq.wav", "abcdefghijklmn"},  // 15th character is a space
        {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80.wav", "Table"},
        {"archive.tar.gz", "archive.tar"},
        {"my.pad.wav", "my.pad"},
        {".wav", "Table"},
        {"", "Table"},
        {"folder.v2/noext", "noext"},
        {"pads/", "pads"},
        {"  spaced   out  .wav", "spaced out"},
        {"\xE4\xB8\xAD\xE6\x96\x87 2.wav", "?? 2"},        // CJK letters
        {"\xD9\xA3 x.wav", "? x"},                          // Arabic-Indic digit three
        {"bad\xFF\xFE bytes.wav", "bad bytes"},             // invalid UTF-8 dropped
        {"del\x7F" "char.wav", "delchar"},
        {"\xC3\xBC" "ber.wav", "?ber"},
    };
    for (const auto& c : cases) EXPECT_EQ(zb::cleanName(c.in), c.want) << "input: " << c.in;
}
