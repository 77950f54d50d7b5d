// SPDX-License-Identifier: GPL-3.0-or-later
// What a run of changes reads back from the MPC's tools, checked against
// the forms that BusyBox and GNU's sha256sum, and BusyBox's and Info-ZIP's
// unzip, really print (captured from each), and against damaged output.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mpc/batch_output.h"

namespace {

// Three different digests, each 64 lowercase hex characters. The tests only compare text, so no
// file stands behind them, and because they differ, a digest handed to the wrong path shows up as
// a mismatch.
const std::string d1 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string d2 = "594e519ae499312b29433b7dd8a97ff068defcba9755b6d5d00e84c524d67b06";
const std::string d3 = "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881";

// Two blanks separate digest and name, and the line feed is part of the result. Cases with a
// damaged separator or a missing line end are therefore spelled out by hand.
std::string line(const std::string& digest, const std::string& name) { return digest + "  " + name + "\n"; }

}  // namespace

// digestsOf has to return one string for each path asked, in the order asked, and an empty string
// where the output gives no usable digest. Lines are matched to paths in order: a path without a
// line is passed over, but a line that fits none of the remaining paths ends the reading.
TEST(BatchOutput, DigestsOfSha256sumLines) {
    struct Case {
        const char* what;
        std::string out;
        std::vector<std::string> asked;
        // As long as asked, with "" at the place of a path that got no digest.
        std::vector<std::string> want;
    };
    // In the second case the output holds ./a.wav and ./c.wav while three paths were asked, so the
    // result is d1, "", d3 and the later digest does not slide into the gap. A name has to match
    // up to its line feed: "./a" must not take the line of "./a b". Escapes are undone only on
    // lines that begin with a backslash, since BusyBox prints the same characters unescaped.
    const std::vector<Case> cases = {
        {"well-formed, in the order asked", line(d1, "./a.wav") + line(d2, "/s/b.png"), {"./a.wav", "/s/b.png"},
         {d1, d2}},
        {"a missing file has no line", line(d1, "./a.wav") + line(d3, "./c.wav"), {"./a.wav", "./b.wav", "./c.wav"},
         {d1, "", d3}},
        {"nothing printed", "", {"./a.wav", "./b.wav"}, {"", ""}},
        {"blanks and quotes in names", line(d1, "./1/a b.png") + line(d2, "./0/it's.png"),
         {"./1/a b.png", "./0/it's.png"}, {d1, d2}},
        {"a missing name that begins the next one", line(d2, "./a b"), {"./a", "./a b"}, {"", d2}},
        {"BusyBox writes a backslash as it is", line(d2, "./b\\c"), {"./b\\c"}, {d2}},
        {"BusyBox writes a line feed as it is", line(d2, "./n\nl") + line(d1, "./z"), {"./n\nl", "./z"}, {d2, d1}},
        {"GNU escapes a backslash", "\\" + line(d2, "./b\\\\c"), {"./b\\c"}, {d2}},
        {"GNU escapes a line feed", "\\" + line(d2, "./n\\nl") + line(d1, "./z"), {"./n\nl", "./z"}, {d2, d1}},
        {"GNU escapes a carriage return", "\\" + line(d3, "./e\\rf"), {"./e\rf"}, {d3}},
        {"a backslash and an n stay two characters", "\\" + line(d1, "./i\\\\n"), {"./i\\n"}, {d1}},
        {"the escaped form only where GNU marks it", line(d2, "./b\\\\c"), {"./b\\c"}, {""}},
        {"the last line cut short", line(d1, "./a.wav") + d2 + "  ./b.wav", {"./a.wav", "./b.wav"}, {d1, ""}},
        {"a digest cut short", line(d1.substr(0, 63), "./a.wav"), {"./a.wav"}, {""}},
        {"a digest in capitals", line("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", "./a.wav"),
         {"./a.wav"}, {""}},
        {"one blank between digest and name", d1 + " ./a.wav\n", {"./a.wav"}, {""}},
        {"the binary mark of another sha256sum", d1 + " *./a.wav\n", {"./a.wav"}, {""}},
        {"a line of another file stops the reading", line(d3, "./x.wav") + line(d1, "./a.wav"), {"./a.wav"}, {""}},
        {"after a damaged line no path has a digest", line(d1, "./a.wav") + "garbage\n" + line(d2, "./b.wav"),
         {"./a.wav", "./b.wav"}, {d1, ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(zb::digestsOf(c.out, c.asked), c.want) << c.what;
}

// lastUnpacked looks for the last file named as inflating or extracting. Folder lines and error
// messages don't count, so after a full disk the answer is the file that was being written.
TEST(BatchOutput, LastFileUnzipNamed) {
    struct Case {
        const char* what;
        std::string out;
        std::string want;
    };
    // The folder unpacked into. Info-ZIP prints it before each name and BusyBox does not, so it
    // has to be stripped for both to give the same relative name.
    const std::string x = "/s/.zolt-borva-write-1/x";
    // For example, " extracting: " + x + "/1/a b.png   " gives "1/a b.png": the folder with its
    // slash and the padding at the end go, the blank inside the name stays. Without the slash in
    // the comparison, the folder x + "y" would wrongly lose its beginning too.
    const std::vector<Case> cases = {
        {"BusyBox's, reading standard input",
         "Archive:  -\n   creating: 0/\n  inflating: 0/U1-01.wav\n   creating: 1/\n  inflating: 1/a b.png\n",
         "1/a b.png"},
        {"BusyBox's stopped by a full disk",
         "Archive:  -\n  inflating: 0/U1-01.wav\n  inflating: 0/U1-02.wav\nunzip: write: No space left on device\n",
         "0/U1-02.wav"},
        {"BusyBox's extracting a stored file", " extracting: 0/U1-01.wav\n", "0/U1-01.wav"},
        {"Info-ZIP's names the folder and pads with blanks",
         "Archive:  " + x + "/../u.zip\n   creating: " + x + "/0/\n extracting: " + x + "/0/U1-01.wav  \n extracting: " +
             x + "/1/a b.png   \n",
         "1/a b.png"},
        {"Info-ZIP's stopped by a full disk",
         " extracting: " + x + "/0/U1-03.wav  \nwrite error (disk full?).  Continue? (y/n/^C) \n", "0/U1-03.wav"},
        {"Info-ZIP's inflating", "  inflating: " + x + "/0/it's.png  \n", "0/it's.png"},
        {"a name outside the folder stays whole", " extracting: /elsewhere/0/a.wav\n", "/elsewhere/0/a.wav"},
        {"the folder's name alone is no prefix", " extracting: " + x + "y/0/a.wav\n", x + "y/0/a.wav"},
        {"the output cut within the last line", "  inflating: 0/U1-01.wav\n  inflating: 0/U1-0", "0/U1-0"},
        {"an odd name that holds the word", "  inflating: 2/inflating: x.wav\n", "2/inflating: x.wav"},
        {"no file named", "Archive:  -\n   creating: 0/\n", ""},
        {"nothing printed", "", ""},
        {"a broken zip before any file", "unzip: short read\n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(zb::lastUnpacked(c.out, x), c.want) << c.what;
}

// Several files in one output: sizes first, so bytes holding line feeds or
// what looks like a size line stay whole, and only output that adds up is
// taken; what follows the bytes is left to the caller.
TEST(BatchOutput, FilesPrintedBySizeAndThenTheirBytes) {
    // The second path holds a blank, so a size line can only be split at its first blank.
    const std::vector<std::string> paths = {"/a/plugin.json", "/a/b c/user_slots.json"};
    struct Case {
        const char* what;
        std::string out;
        bool whole;
        std::vector<std::optional<std::string>> files;
        // Bytes of out taken up by the size lines, the blank line and the contents. It is compared
        // only when whole is true.
        std::size_t used;
    };
    // a is 13 bytes with a line feed inside; b is 17 bytes and looks like a size line itself.
    const std::string a = "{\"name\":\n\"x\"}", b = "3 /a/plugin.json\n";
    const std::vector<Case> cases = {
        {"both, then more", "13 /a/plugin.json\n17 /a/b c/user_slots.json\n\n" + a + b + "\nread\n", true, {a, b},
         75},
        {"one found", "17 /a/b c/user_slots.json\n\n" + b, true, {std::nullopt, b}, 44},
        {"none found", "\n", true, {std::nullopt, std::nullopt}, 1},
        {"bytes cut short", "13 /a/plugin.json\n\n{\"name\"", false, {}, 0},
        {"a path not asked", "13 /a/other.json\n\n" + a, false, {}, 0},
        {"a size that is no number", "1x /a/plugin.json\n\n" + a, false, {}, 0},
        {"no blank line", "13 /a/plugin.json\n", false, {}, 0},
        {"nothing", "", false, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = zb::filesOf(c.out, paths);
        ASSERT_EQ(got.whole, c.whole);
        // The failing cases list no files, so indexing c.files below would run past its end.
        if (!c.whole) continue;
        EXPECT_EQ(got.used, c.used);
        ASSERT_EQ(got.files.size(), paths.size());
        for (std::size_t k = 0; k < paths.size(); ++k) {
            // Has to stop the test on a difference, because the next line dereferences both
            // optionals.
            ASSERT_EQ(got.files[k].has_value(), c.files[k].has_value()) << k;
            if (c.files[k]) EXPECT_EQ(std::string(*got.files[k]), *c.files[k]) << k;
        }
    }
}
