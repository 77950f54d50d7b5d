// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "device/folder_target.h"
#include "device/reader.h"
#include "support/plugin_folder.h"
#include "support/tables.h"
#include "support/test_support.h"
#include "wav/wav.h"

using namespace zbtest;

namespace {

// A drive with a plugin folder and the tables folder beside it, which tests fill through names and
// wav and then read back. The members are initialised in the order they stand: plugin needs d, and
// tables needs plugin.
struct device {
    TempDir d;
    fs::path plugin = makePluginFolder(d.path());
    fs::path tables = plugin.parent_path() / "ZOLT Wavetables";
    zb::slotSpec spec = zb::defaultSpec();

    device() { fs::create_directories(tables); }
    void names(const std::string& text) { writeText(tables / "names.txt", text); }
    void wav(const std::string& id, const zb::table& t) { writeBytes(tables / (id + ".wav"), zb::writeWav(t)); }
    // A failed read is recorded as a test failure and returned as an empty list. A test that
    // expects an empty result therefore can't pass because of an error.
    std::vector<zb::devTable> read() {
        zb::folderTarget t(plugin.string());
        auto r = zb::readDevice(t, spec);
        EXPECT_TRUE(r);
        return r ? *r : std::vector<zb::devTable>{};
    }
};

// The place and name of a table without its samples, so that a whole read can be compared with one
// short list. Places count from 0 here, while slot ids count from 1: U2-07 is {1, 6}.
struct got {
    int list, slot;
    std::string name;
    bool operator==(const got&) const = default;
};

std::vector<got> summary(const std::vector<zb::devTable>& v) {
    std::vector<got> out;
    for (const auto& d : v) out.push_back({d.List, d.Slot, d.Name});
    return out;
}

// GoogleTest finds this by the type's namespace and uses it to print a mismatch in readable form.
void PrintTo(const got& g, std::ostream* os) { *os << "(" << g.list << ", " << g.slot << ", " << g.name << ")"; }

}  // namespace

TEST(DeviceReader, NoNamesListReadsAsEmpty) {
    device dev;
    // The tables folder exists but holds no names.txt, which counts as a device without tables and
    // not as an error.
    EXPECT_TRUE(dev.read().empty());
}

TEST(DeviceReader, ReadsListedSlotsWithTheirSamples) {
    device dev;
    // The second line ends in CR LF; the carriage return must not become part of the name "Sine".
    dev.names("U1-01\tSaw\nU1-02\tSine\r\n");
    dev.wav("U1-01", tableOf(3, 0.25f));
    // A file of the plugin's own making is not needed: any WAV the reader
    // accepts will do.
    soxWav(dev.tables / "U1-02.wav", 2, 16, "signed-integer", 4096);
    auto r = dev.read();
    EXPECT_EQ(summary(r), (std::vector<got>{{0, 0, "Saw"}, {0, 1, "Sine"}}));
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].Table.Frames, tableOf(3, 0.25f).Frames);
    // The 4096 samples of the file come back as 2 frames, whatever its channels and sample format.
    EXPECT_EQ(r[1].Table.Frames.size(), 2u);
}

TEST(DeviceReader, SkipsWhatItCannotRead) {
    device dev;
    // Each line but "Kept" and the blank one has one thing wrong: a number out of range, a
    // malformed id, no tab, or a WAV that is broken or absent. One bad line must not stop the
    // lines after it from being read.
    dev.names(
        "U4-01\tList four\n"
        "U1-11\tSlot eleven\n"
        "U0-01\tList zero\n"
        "U1-00\tSlot zero\n"
        "X1-01\tNot a slot id\n"
        "U1-01 without a tab\n"
        "U1\tNo slot number\n"
        "U1 -02\tBlank before the hyphen\n"
        " U1-03\tBlank before the U\n"
        "U2-05\tNot a WAV\n"
        "U2-06\tNo WAV file\n"
        "U2-07\tKept\n"
        "\n");
    // These ids do get a readable WAV, so their lines are skipped for what they say and not for
    // want of a file.
    for (std::string id : {"U4-01", "U1-11", "U1-01", "U1-02", "U1-03"}) dev.wav(id, tableOf(1, 0));
    writeText(dev.tables / "U2-05.wav", "RIFF but nothing else");
    dev.wav("U2-07", tableOf(1, 0));
    EXPECT_EQ(summary(dev.read()), (std::vector<got>{{1, 6, "Kept"}}));
}

TEST(DeviceReader, ScansSlotIdsAsAFormattedScan) {
    device dev;
    // Numbers are read as scanf's %d reads them: leading zeros, a plus sign and blanks before the
    // digits are accepted, and reading stops at the first character that is no digit. So "U 3- 5"
    // is U3-05, and "U1-7x" is U1-07.
    dev.names(
        "U01-003\tLeading zeros\n"
        "U+2-+4\tSigns\n"
        "U 3- 5\tBlanks\n"
        "U1-06 and more\tText after\n"
        "U1-7x\tDigits end\n");
    // The files bear the usual two-digit ids: the path is made from the numbers scanned, not from
    // the text of the line, so "U01-003" leads to U1-03.wav.
    for (std::string id : {"U1-03", "U2-04", "U3-05", "U1-06", "U1-07"}) dev.wav(id, tableOf(1, 0));
    EXPECT_EQ(summary(dev.read()), (std::vector<got>{{0, 2, "Leading zeros"},
                                                     {0, 5, "Text after"},
                                                     {0, 6, "Digits end"},
                                                     {1, 3, "Signs"},
                                                     {2, 4, "Blanks"}}));
}

TEST(DeviceReader, OrdersByListThenSlotTheLastLineOfASlotWinning) {
    device dev;
    // The lines are out of order on purpose, and U2-02 comes twice; the result is sorted by place
    // and has "Twice B" once.
    dev.names("U3-10\tLast\nU1-01\tFirst\nU2-02\tTwice A\nU2-02\tTwice B\n");
    for (std::string id : {"U3-10", "U1-01", "U2-02"}) dev.wav(id, tableOf(1, 0));
    EXPECT_EQ(summary(dev.read()), (std::vector<got>{{0, 0, "First"}, {1, 1, "Twice B"}, {2, 9, "Last"}}));
}

// Whatever a names list repeats, one table per slot is kept: a list just
// under the size cap naming the same slot in every line once took
// gigabytes.
TEST(DeviceReader, RepeatsOfASlotKeepOneTable) {
    device dev;
    std::string text;
    const std::string line = "U1-01\tSaw\n";
    // Two names take turns, so neighbouring lines differ and can't be recognised as plain copies
    // of each other. The line added after the loop has a third name, which shows that the last one
    // wins.
    for (int n = 0; text.size() + 2 * line.size() < zb::textFileMax; ++n)
        text += n % 2 ? line : "U1-01\tSaw A\n";
    text += "U1-01\tSaw B\n";
    dev.names(text);
    dev.wav("U1-01", tableOf(16, 0.5f));
    auto r = dev.read();
    EXPECT_EQ(summary(r), (std::vector<got>{{0, 0, "Saw B"}}));
}

// A names list past the size cap is no empty list: reading it as one would
// empty the library.
TEST(DeviceReader, ANamesListPastTheCapFailsTheRead) {
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy layout" : "current layout");
        device dev;
        fs::path file = dev.tables / "names.txt";
        // In this round the current layout has a WAV but no names list, so the reader turns to the
        // legacy list, and the cap must hold there too.
        if (legacy) {
            fs::create_directories(dev.plugin / "User Wavetables");
            file = dev.plugin / "User Wavetables" / "names.txt";
            writeBytes(dev.plugin / "User Wavetables" / "U1-01.wav", zb::writeWav(tableOf(1, 0)));
        }
        std::string text = "U1-01\tSaw\n";
        // Pads with blank lines to one byte past the cap. Blank lines are otherwise skipped, so
        // the size alone makes this read fail.
        text.resize(zb::textFileMax + 1, '\n');
        writeText(file, text);
        dev.wav("U1-01", tableOf(1, 0));
        // Calls readDevice directly, because dev.read() would count the expected error as a
        // failure.
        zb::folderTarget t(dev.plugin.string());
        auto r = zb::readDevice(t, dev.spec);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message.find("names.txt: it is larger than"), std::string::npos) << r.error().message;
        EXPECT_TRUE(r.error().message.ends_with(": nothing was read")) << r.error().message;
    }
}

TEST(DeviceReader, CutsLongNamesAsTheWriterDoes) {
    device dev;
    // A name of more than 15 characters is cut to 15 and then loses the blanks at its ends:
    // "Fourteen chars and more" is cut after the blank and ends up with 14. " Short, blanks " has
    // exactly 15, so it is not cut and keeps its blanks. Characters count, not bytes, as the
    // umlauts show.
    dev.names(
        "U1-01\tSixteen chars xx\n"
        "U1-02\tFourteen chars and more\n"
        "U1-03\tExactly 15 char\n"
        "U1-04\t  Blank start 15\n"
        "U1-06\t Short, blanks \n"
        "U1-05\tÜberwältigend süß und mehr\n");
    for (std::string id : {"U1-01", "U1-02", "U1-03", "U1-04", "U1-05", "U1-06"}) dev.wav(id, tableOf(1, 0));
    EXPECT_EQ(summary(dev.read()), (std::vector<got>{{0, 0, "Sixteen chars x"},
                                                     {0, 1, "Fourteen chars"},
                                                     {0, 2, "Exactly 15 char"},
                                                     {0, 3, "Blank start 1"},
                                                     {0, 4, "Überwältigend s"},
                                                     {0, 5, " Short, blanks "}}));
}

TEST(DeviceReader, FallsBackToTheLegacyLayout) {
    device dev;
    fs::path legacy = dev.plugin / "User Wavetables";
    fs::create_directories(legacy);
    writeText(legacy / "names.txt", "U1-01\tOld saw\nU2-03\tOld pad\n");
    writeBytes(legacy / "U1-01.wav", zb::writeWav(tableOf(2, 0.5f)));
    writeBytes(legacy / "U2-03.wav", zb::writeWav(tableOf(1, 0.75f)));
    // The new layout's WAV file is there but the names list is not: the
    // legacy files are read, not these.
    dev.wav("U1-01", tableOf(5, 0));
    auto r = dev.read();
    EXPECT_EQ(summary(r), (std::vector<got>{{0, 0, "Old saw"}, {1, 2, "Old pad"}}));
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].Table.Frames, tableOf(2, 0.5f).Frames);
}

TEST(DeviceReader, NewNamesListWinsOverTheLegacyOne) {
    device dev;
    fs::create_directories(dev.plugin / "User Wavetables");
    writeText(dev.plugin / "User Wavetables" / "names.txt", "U1-01\tOld\n");
    writeBytes(dev.plugin / "User Wavetables" / "U1-01.wav", zb::writeWav(tableOf(1, 0)));
    // An empty names list is still a list: it says that the device has no tables, so the legacy
    // files are not consulted.
    dev.names("");
    EXPECT_TRUE(dev.read().empty());
}

TEST(DeviceReader, FollowsTheSpecsPaths) {
    device dev;
    dev.spec.Names = "Lists/all names.txt";
    // Both paths start at the plugin folder. The placeholders take numbers from 1, and without a
    // width there is no padding, so U2-07 is looked up as Lists/2/7.wav.
    dev.spec.Wav = "Lists/{list}/{slot}.wav";
    fs::create_directories(dev.plugin / "Lists" / "2");
    writeText(dev.plugin / "Lists" / "all names.txt", "U2-07\tElsewhere\n");
    writeBytes(dev.plugin / "Lists" / "2" / "7.wav", zb::writeWav(tableOf(1, 0)));
    EXPECT_EQ(summary(dev.read()), (std::vector<got>{{1, 6, "Elsewhere"}}));
}

TEST(DeviceReader, NamesLeavingThePluginsParentAreNotFollowed) {
    device dev;
    // A WAV pattern that climbs out of the drive's plugin area reads nothing.
    dev.spec.Wav = "../../../outside/U{list}-{slot:02d}.wav";
    dev.names("U1-01\tSaw\n");
    fs::create_directories(dev.d / "outside");
    writeBytes(dev.d / "outside" / "U1-01.wav", zb::writeWav(tableOf(1, 0)));
    EXPECT_TRUE(dev.read().empty());
}
