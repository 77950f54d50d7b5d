// SPDX-License-Identifier: GPL-3.0-or-later
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "library/device_import.h"
#include "library/library.h"
#include "library/library_json.h"
#include "support/test_support.h"
#include "wav/wav.h"

using namespace zb;
using zbtest::TempDir;

namespace {

// Tests the wavetable library: three lists of ten slots, saved in library.json, with one WAV file
// per entry in the tables folder. The helpers here build tables of a constant value and reduce a
// library to sets and lists of names that are easy to compare. A typical test changes a library in
// its own temporary folder, then checks the snapshot, the files on disk and a second openLibrary()
// on the same folder, which shows what was really saved. The rule checked again and again is that
// the tables folder holds exactly the files of the listed entries. Later tests cover damaged
// library files, several libraries and processes on one folder, and the sweeping of files left
// behind.
table makeTable(std::size_t frames, float value) {
    table t;
    t.Frames.resize(frames);
    for (auto& f : t.Frames) f.fill(value);
    return t;
}

// One frame is enough for add() to accept the file, so tests that care only about the lists stay
// quick.
Bytes wavOf(std::size_t frames, float value = 0.25f) { return writeWav(makeTable(frames, value)); }

// Takes in whatever lies in the folder, not just WAV files, so a leftover of another kind shows in
// a comparison too.
std::set<std::string> tableFiles(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir / "tables")) out.insert(e.path().filename().string());
    return out;
}

// The file names the lists call for. Equal to tableFiles() means both that no listed table lacks
// its file and that no file is left without an entry.
std::set<std::string> listedFiles(const library& lib) {
    std::set<std::string> out;
    for (const auto& l : lib.snapshot().Lists)
        for (const auto& s : l)
            if (s) out.insert(s->ID + ".wav");
    return out;
}

// An empty slot before a filled one shows as "-", while empty slots at the end are dropped: a,
// empty, c gives {"a", "-", "c"}, and a compact list gives just its names.
std::vector<std::string> names(const library& lib, int list) {
    std::vector<std::string> out;
    const auto snap = lib.snapshot();
    for (const auto& s : snap.Lists[static_cast<std::size_t>(list)])
        out.push_back(s ? s->Name : "-");
    while (!out.empty() && out.back() == "-") out.pop_back();
    return out;
}

// Checks that filled slots come first in a list: once an empty slot was seen, a filled one after
// it fails.
void expectCompact(const librarySnapshot& s) {
    for (const auto& l : s.Lists) {
        bool gap = false;
        for (const auto& slot : l) {
            if (!slot) gap = true;
            else EXPECT_FALSE(gap) << "a filled slot after an empty one";
        }
    }
}

// A library whose first list holds the given names.
std::unique_ptr<library> withNames(const fs::path& dir, const std::vector<std::string>& ns, int list = 0) {
    auto lib = openLibrary(dir);
    for (const auto& n : ns) {
        // Names become slots in the order given, so ns[2] is in slot 2 when the list began empty.
        // The entry's name is the file name without its ".wav". More than ten names would fail
        // here, as a list is full at ten.
        auto e = lib->add(list, n + ".wav", wavOf(1));
        EXPECT_TRUE(e) << e.error().message;
    }
    return lib;
}

// Nothing is escaped, so id and name must not hold a quote or a backslash. The frames member is
// there because an entry without it counts as damaged.
std::string entryJson(const char* id, const char* name) {
    return std::string(R"({"id": ")") + id + R"(", "name": ")" + name + R"(", "frames": 1})";
}

}  // namespace

TEST(LibDir, FromEnvironment) {
    // The folder is looked for in this order: ZOLT_BORVA_WM_DIR, then XDG_CONFIG_HOME, then
    // .config below HOME. An empty ZOLT_BORVA_WM_DIR counts as not set.
    setenv("ZOLT_BORVA_WM_DIR", "/some/where", 1);
    EXPECT_EQ(libDir(), fs::path("/some/where"));
    setenv("ZOLT_BORVA_WM_DIR", "", 1);
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(libDir(), fs::path("/cfg/zolt-borva-wavetable-manager"));
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(libDir(), fs::path("/home/u/.config/zolt-borva-wavetable-manager"));
    // HOME and XDG_CONFIG_HOME aren't put back, so tests after this one in the same process must
    // name their folder rather than rely on the default.
    unsetenv("ZOLT_BORVA_WM_DIR");
}

TEST(OpenLibrary, FirstRunMakesFoldersButNoFile) {
    TempDir tmp;
    auto dir = tmp / "deep" / "lib";
    // Both parent folders are missing here and are made along with tables. library.json comes with
    // the first save, so just opening a library writes none.
    auto lib = openLibrary(dir);
    EXPECT_TRUE(fs::is_directory(dir / "tables"));
    EXPECT_FALSE(fs::exists(dir / "library.json"));
    for (const auto& l : lib->snapshot().Lists)
        for (const auto& s : l) EXPECT_FALSE(s);
}

TEST(OpenLibrary, DecodesCompactsCutsAndDropsBadIds) {
    TempDir tmp;
    fs::create_directories(tmp / "tables");
    // The keys "Lists" and "HOST" show that upper and lower case make no difference. In the second
    // list the entries are at positions 1, 3 and 10, counted from 0, so the last one lies just
    // past the tenth slot.
    std::string json = R"({"Lists": [[], [null, )" + entryJson("0123456789abcdef", "first") +
                       ", null, " + entryJson("fedcba9876543210", "A name of twenty ch") +
                       R"(, null, null, null, null, null, null, {"id":"1111111111111111","name":"eleventh"}],
        [)" + entryJson("../../etc/passwd", "evil") +
                       ", " + entryJson("0123456789ABCDEF", "upper") + ", " + entryJson("0123456789abcde", "short") +
                       ", " + entryJson("2222222222222222", "kept") + R"(, 7, {"id": "3333333333333333", "name": 5, "frames": "x"}]],
        "usb": "/media/MPC", "HOST": "10.0.0.2", "dirty": true, "other": [1, 2]})";
    zbtest::writeText(tmp / "library.json", json);
    auto s = openLibrary(tmp.path())->snapshot();
    // The entries from positions 1 and 3 move up to slots 0 and 1, since a list has no gaps once
    // opened.
    ASSERT_TRUE(s.Lists[1][0]);
    EXPECT_EQ(s.Lists[1][0]->Name, "first");
    ASSERT_TRUE(s.Lists[1][1]);
    // Names are cut to 15 characters: "A name of twenty ch" has 19 and loses its last four.
    EXPECT_EQ(s.Lists[1][1]->Name, "A name of twent");
    EXPECT_FALSE(s.Lists[1][2]) << "an 11th slot is ignored";
    // Only the well-formed ids survive; a member of the wrong type is skipped.
    ASSERT_TRUE(s.Lists[2][0]);
    // An id is the name of a file in the tables folder, so it must be 16 lower-case hex digits.
    // The path, the upper-case id and the one of 15 digits are dropped, which brings the fourth
    // entry to slot 0.
    EXPECT_EQ(s.Lists[2][0]->ID, "2222222222222222");
    ASSERT_TRUE(s.Lists[2][1]);
    EXPECT_EQ(s.Lists[2][1]->ID, "3333333333333333");
    // A name or frame count of the wrong type falls back to empty or 0 but doesn't cost the entry
    // its slot, as its id still leads to the table.
    EXPECT_EQ(s.Lists[2][1]->Name, "");
    EXPECT_EQ(s.Lists[2][1]->Frames, 0);
    EXPECT_FALSE(s.Lists[2][2]);
    EXPECT_EQ(s.USB, "/media/MPC");
    EXPECT_EQ(s.Host, "10.0.0.2");
    EXPECT_TRUE(s.Dirty);
    expectCompact(s);

    // Cut names are trimmed after the cut.
    auto t = decodeLibrary(R"({"lists": [[)" + entryJson("0123456789abcdef", "fourteen chars x") + "]]}");
    // The first 15 characters are "fourteen chars" and a blank, so trimming before the cut alone
    // would leave that blank at the end.
    ASSERT_TRUE(t.Lists[0][0]);
    EXPECT_EQ(t.Lists[0][0]->Name, "fourteen chars");
}

TEST(OpenLibrary, GarbageStartsEmpty) {
    // These run from no text at all through valid JSON of the wrong shape to bytes that aren't
    // UTF-8. Opening must get through each without an entry, including the one whose id is a
    // number.
    for (const char* text : {"", "not json", "[1,2,3]", "{\"lists\": 5}", "{\"lists\": [[{\"id\": 1}]]}", "\xFF\xFE"}) {
        TempDir tmp;
        zbtest::writeText(tmp / "library.json", text);
        auto s = openLibrary(tmp.path())->snapshot();
        for (const auto& l : s.Lists)
            for (const auto& slot : l) EXPECT_FALSE(slot) << text;
    }
}

// Compares the text byte for byte, so a change of indent, member order or line ends fails here. An
// empty note, an empty USB folder and a clear dirty mark are left out of the file, and empty slots
// are written as null.
TEST(LibraryJson, ExactLayoutAndRoundTrip) {
    librarySnapshot s;
    s.Lists[0][0] = entry{"00112233445566aa", "Pad \"x\"", 2, "2 channels mixed to mono"};
    s.Lists[0][1] = entry{"ffeeddccbbaa9988", "Sub", 256, ""};
    s.Host = "192.168.1.50";
    std::string text = encodeLibrary(s);
    std::string nulls10;
    // The last null of a list has no comma after it, which is why the tenth one is treated apart.
    for (int i = 0; i < 10; ++i) nulls10 += std::string("   null") + (i < 9 ? ",\n" : "\n");
    std::string want = "{\n \"lists\": [\n  [\n"
                       "   {\n    \"id\": \"00112233445566aa\",\n    \"name\": \"Pad \\\"x\\\"\",\n    \"frames\": 2,\n"
                       "    \"note\": \"2 channels mixed to mono\"\n   },\n"
                       "   {\n    \"id\": \"ffeeddccbbaa9988\",\n    \"name\": \"Sub\",\n    \"frames\": 256\n   },\n";
    // Two entries and these eight nulls make up the ten slots of the first list.
    for (int i = 0; i < 8; ++i) want += std::string("   null") + (i < 7 ? ",\n" : "\n");
    want += "  ],\n  [\n" + nulls10 + "  ],\n  [\n" + nulls10 + "  ]\n ],\n \"host\": \"192.168.1.50\"\n}\n";
    EXPECT_EQ(text, want);

    auto back = decodeLibrary(text);
    EXPECT_EQ(back.Lists, s.Lists);
    EXPECT_EQ(back.Host, s.Host);
    EXPECT_EQ(back.USB, "");
    EXPECT_FALSE(back.Dirty);
}

TEST(Add, StoresDeviceFileAndSaves) {
    TempDir tmp;
    auto lib = openLibrary(tmp.path());
    // The source lies in a folder of its own, so the library's folder holds nothing but what the
    // library put there.
    TempDir src;
    zbtest::soxWav(src / "pad.wav", 2, 16, "signed-integer", 4096);
    auto e = lib->add(1, (src / "pad.wav").string(), zbtest::readBytes(src / "pad.wav"));
    ASSERT_TRUE(e) << e.error().message;
    EXPECT_EQ(e->Name, "pad");
    // 4096 samples per channel at 2048 samples a frame make 2 frames; mixing the two channels to
    // one doesn't change that number.
    EXPECT_EQ(e->Frames, 2);
    EXPECT_EQ(e->Note, "2 channels mixed to mono");
    EXPECT_TRUE(validID(e->ID));
    auto stored = zbtest::readBytes(lib->tablePath(e->ID));
    // The stored file isn't a copy of the 16-bit source: after a header of 44 bytes each sample
    // takes 4 bytes, so a frame is 2048 * 4 = 8192 bytes and the file 16428.
    EXPECT_EQ(stored.size(), 44u + 2 * 8192);
    auto t = lib->table(*e);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->Frames.size(), 2u);
    EXPECT_FALSE(fs::exists(tmp / "library.json.tmp"));

    auto again = openLibrary(tmp.path())->snapshot();
    ASSERT_TRUE(again.Lists[1][0]);
    EXPECT_EQ(*again.Lists[1][0], *e);
    EXPECT_TRUE(again.Dirty);

    // The same file twice: two entries, two ids.
    auto e2 = lib->add(1, (src / "pad.wav").string(), zbtest::readBytes(src / "pad.wav"));
    ASSERT_TRUE(e2);
    // Ids must differ even for equal contents: with a shared id, both entries would use one file,
    // and removing one would take the table from the other.
    EXPECT_NE(e2->ID, e->ID);
    EXPECT_EQ(names(*lib, 1), (std::vector<std::string>{"pad", "pad"}));
}

TEST(Add, Refusals) {
    TempDir tmp;
    auto lib = withNames(tmp.path(), {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}, 1);
    auto before = tableFiles(tmp.path());
    struct Case {
        int list;
        Bytes bytes;
        std::string message;
    };
    // The list numbered 1 is shown to the user as USER 2, and withNames() filled it above. The
    // bytes that are no WAV file go to that same full list and still get the message about the
    // file, so that problem is told ahead of the missing room.
    const std::vector<Case> cases = {
        {1, wavOf(1), "USER 2 is full (ten wavetables): remove one first"},
        {1, Bytes{'n', 'o', 'p', 'e'}, "not a WAV file"},
        {3, wavOf(1), "no such list"},
        {-1, wavOf(1), "no such list"},
    };
    for (const auto& c : cases) {
        auto e = lib->add(c.list, "x.wav", c.bytes);
        ASSERT_FALSE(e);
        EXPECT_EQ(e.error().message, c.message);
    }
    // A refused file must leave nothing in the tables folder.
    EXPECT_EQ(tableFiles(tmp.path()), before);
}

TEST(Table, MissingCopy) {
    TempDir tmp;
    auto lib = withNames(tmp.path(), {"pad"});
    auto e = *lib->snapshot().Lists[0][0];
    // Takes the file away behind the library's back; the entry stays listed, and the error has to
    // name it and tell the user what to do.
    fs::remove(lib->tablePath(e.ID));
    auto t = lib->table(e);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().message, "the copy of pad on this computer is missing: read it from your MPC again, or remove it");
}

TEST(Remember, KeepsWhatIsNotGiven) {
    TempDir tmp;
    auto lib = openLibrary(tmp.path());
    // An empty argument means "keep what is there", not "clear it", so the two calls together
    // leave both values set.
    lib->remember("/media/a", "");
    lib->remember("", "10.0.0.9");
    auto s = openLibrary(tmp.path())->snapshot();
    EXPECT_EQ(s.USB, "/media/a");
    EXPECT_EQ(s.Host, "10.0.0.9");
    // Dirty concerns the lists. Remembering a folder or host doesn't set it, while setDirty() is
    // saved at once, as the reopened library shows.
    EXPECT_FALSE(s.Dirty);
    lib->setDirty(true);
    EXPECT_TRUE(openLibrary(tmp.path())->snapshot().Dirty);
}

TEST(Save, FailureKeepsOldFileUndoesTheChangeAndReports) {
    TempDir tmp;
    auto lib = withNames(tmp.path(), {"one"});
    auto before = zbtest::readText(tmp / "library.json");
    auto files = tableFiles(tmp.path());
    // A folder in the way of the temp file makes the save fail even as root.
    const std::string tmpName = "library.json." + std::to_string(getpid()) + ".tmp";
    fs::create_directory(tmp / tmpName);
    auto e = lib->add(0, "two.wav", wavOf(1));
    ASSERT_FALSE(e);
    // The message names the temp file, which carries the process id, so the user can see what is
    // in the way.
    EXPECT_NE(e.error().message.find(tmpName), std::string::npos) << e.error().message;
    EXPECT_EQ(zbtest::readText(tmp / "library.json"), before);
    EXPECT_EQ(names(*lib, 0), (std::vector<std::string>{"one"})) << "an unsaved change is undone";
    EXPECT_EQ(tableFiles(tmp.path()), files) << "the new table file is not left behind";
    fs::remove(tmp / tmpName);
    // The same object must still work once the obstacle is gone: a failed save may not leave it
    // stuck or holding the refused entry.
    ASSERT_TRUE(lib->rename(0, 0, "uno"));
    EXPECT_EQ(names(*openLibrary(tmp.path()), 0), (std::vector<std::string>{"uno"}));
}

TEST(Remove, CompactsAndDeletesTheFile) {
    TempDir tmp;
    auto lib = withNames(tmp.path(), {"a", "b", "c"});
    // The id has to be read before the removal, since slot 0 holds "b" afterwards.
    auto gone = lib->snapshot().Lists[0][0]->ID;
    ASSERT_TRUE(lib->remove(0, 0));
    EXPECT_EQ(names(*lib, 0), (std::vector<std::string>{"b", "c"}));
    EXPECT_FALSE(fs::exists(lib->tablePath(gone)));
    EXPECT_EQ(tableFiles(tmp.path()), listedFiles(*lib));

    lib->setDirty(false);
    ASSERT_TRUE(lib->remove(0, 7));  // an empty slot is no error
    // Removing from the empty slot 7 changes no list, yet it marks the library dirty like a real
    // removal.
    EXPECT_TRUE(lib->snapshot().Dirty);
    // Lists run from 0 to 2 and slots from 0 to 9, so these are the values just outside: list 3,
    // slot -1, list -1 and slot 10.
    for (auto [l, s] : {std::pair{3, 0}, {0, -1}, {-1, 0}, {0, 10}}) {
        auto st = lib->remove(l, s);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().message, "no such slot");
    }
}

TEST(Move, Positions) {
    struct Case {
        int from, to;
        std::vector<std::string> want;
    };
    // The target is a gap counted before the wavetable is taken out. Moving A from 0 to 3 puts it
    // in front of D, which is slot 2 once A has left its old place. For the same reason 2 to 2 and
    // 2 to 3 both leave C where it is. Targets out of range are pulled to the nearest end: 99 goes
    // last, -4 first.
    const std::vector<Case> cases = {
        {0, 3, {"B", "C", "A", "D", "E"}},  {4, 0, {"E", "A", "B", "C", "D"}}, {1, 99, {"A", "C", "D", "E", "B"}},
        {2, 2, {"A", "B", "C", "D", "E"}},  {2, 3, {"A", "B", "C", "D", "E"}}, {3, -4, {"D", "A", "B", "C", "E"}},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        auto lib = withNames(tmp.path(), {"A", "B", "C", "D", "E"});
        lib->setDirty(false);
        ASSERT_TRUE(lib->move(0, c.from, 0, c.to));
        EXPECT_EQ(names(*lib, 0), c.want) << c.from << " to " << c.to;
        // This holds for the two moves that change nothing as well.
        EXPECT_TRUE(lib->snapshot().Dirty);
        EXPECT_EQ(names(*openLibrary(tmp.path()), 0), c.want) << "saved";
    }
}

TEST(Move, BetweenListsAndRefusals) {
    TempDir tmp;
    auto lib = withNames(tmp.path(), {"A", "B", "C", "D"});
    for (const char* n : {"x", "y"}) ASSERT_TRUE(lib->add(1, std::string(n) + ".wav", wavOf(1)));
    // The wavetable in slot 0 is the one moved each time, as the first list closes up after each
    // move: A, then B, then C, which leaves D.
    ASSERT_TRUE(lib->move(0, 0, 1, -5));
    EXPECT_EQ(names(*lib, 1), (std::vector<std::string>{"A", "x", "y"}));
    // The target list has three entries, so 10 means the end and B lands in slot 3, with no gap
    // before it.
    ASSERT_TRUE(lib->move(0, 0, 1, 10));
    EXPECT_EQ(names(*lib, 1), (std::vector<std::string>{"A", "x", "y", "B"}));
    ASSERT_TRUE(lib->move(0, 0, 1, 1));
    EXPECT_EQ(names(*lib, 1), (std::vector<std::string>{"A", "C", "x", "y", "B"}));
    EXPECT_EQ(names(*lib, 0), (std::vector<std::string>{"D"}));

    // Ten entries fill the third list, both for the refusal below and for the move within it at
    // the end.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(lib->add(2, "f.wav", wavOf(1)));
    auto before = lib->snapshot().Lists;
    struct Case {
        int fl, fs, tl, tp;
        std::string message;
    };
    // The first list now holds D alone, so its slot 5 is empty. A target list that doesn't exist
    // gets the same message as a missing source.
    const std::vector<Case> cases = {
        {0, 0, 2, 0, "USER 3 is full (ten wavetables)"},
        {0, 5, 1, 0, "no such wavetable"},
        {3, 0, 1, 0, "no such wavetable"},
        {0, 0, 3, 0, "no such wavetable"},
        {0, -1, 1, 0, "no such wavetable"},
    };
    for (const auto& c : cases) {
        auto st = lib->move(c.fl, c.fs, c.tl, c.tp);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().message, c.message);
    }
    EXPECT_EQ(lib->snapshot().Lists, before);
    // A move within one list needs no extra slot, so the check for a full list must not stop it.
    ASSERT_TRUE(lib->move(2, 9, 2, 0)) << "moving within a full list is allowed";
}

TEST(Rename, CleansTheTypedName) {
    struct Case {
        std::string typed, want;
    };
    // Runs of blanks become one and those at the ends go; what stands before a slash or a drive's
    // colon is dropped as if it were a path. A character outside ASCII becomes a single "?"
    // however many bytes it has, and a name with nothing usable left becomes "Table". The literal
    // with \x9C is split because a hex escape would take the "be" after it as further digits.
    const std::vector<Case> cases = {
        {"  Bass   Growl ", "Bass Growl"}, {"Sub.Bass", "Sub.Bass"}, {"\xC3\x9C" "ber Pad", "?ber Pad"},
        {"a/b", "b"},                       {"AC/DC", "DC"},          {"\xE2\x98\x85", "Table"},
        {"C:drive", "drive"},
    };
    TempDir tmp;
    auto lib = withNames(tmp.path(), {"old"});
    for (const auto& c : cases) {
        ASSERT_TRUE(lib->rename(0, 0, c.typed));
        EXPECT_EQ(lib->snapshot().Lists[0][0]->Name, c.want) << c.typed;
    }
    // Blanks alone are refused and don't fall back to "Table", so the old name stays.
    auto st = lib->rename(0, 0, "   ");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, "a wavetable needs a name");
    // Slot 1 is empty and list 5 doesn't exist; both get the same message.
    st = lib->rename(0, 1, "x");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, "no table there");
    st = lib->rename(5, 0, "x");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, "no table there");
}

TEST(FromDevice, ReplacesEverything) {
    TempDir tmp;
    auto lib = withNames(tmp.path(), {"old1", "old2"});
    auto oldFiles = tableFiles(tmp.path());
    // Each table carries its list, slot and name. They come out of slot order and with gaps, and
    // two are meant for slot 9 of the third list.
    std::vector<devTable> in;
    in.push_back({0, 3, "three", makeTable(2, 0.5f)});
    in.push_back({0, 1, "one \xFF raw name", makeTable(1, 0.1f)});
    in.push_back({2, 9, "last", makeTable(1, 0.2f)});
    in.push_back({2, 9, "replaces last", makeTable(3, 0.3f)});
    ASSERT_TRUE(lib->fromDevice(in));
    // The slot decides the order, not the order of arrival: slot 1 comes before slot 3, and both
    // then close up to slots 0 and 1. The byte \xFF is kept in memory, where add() and rename()
    // would clean a name.
    EXPECT_EQ(names(*lib, 0), (std::vector<std::string>{"one \xFF raw name", "three"}));
    EXPECT_EQ(names(*lib, 1), std::vector<std::string>{});
    // Of two tables for one slot the later one wins, and the earlier one's file must go too.
    EXPECT_EQ(names(*lib, 2), (std::vector<std::string>{"replaces last"}));
    auto s = lib->snapshot();
    // The lists now match what the device holds, so nothing waits to be written to it.
    EXPECT_FALSE(s.Dirty);
    EXPECT_EQ(s.Lists[0][1]->Frames, 2);
    EXPECT_EQ(s.Lists[0][1]->Note, "");
    EXPECT_EQ(tableFiles(tmp.path()), listedFiles(*lib)) << "old and replaced files are gone";
    for (const auto& f : oldFiles) EXPECT_FALSE(fs::exists(tmp / "tables" / f));
    auto t = lib->table(*s.Lists[0][1]);
    ASSERT_TRUE(t);
    // Reading a sample of the second frame shows that the name, the frame count and the stored
    // sound still belong together.
    EXPECT_EQ(t->Frames[1][7], 0.5f);
    // The library reopens with the same lists; JSON can't hold the invalid
    // byte of a device name, so it comes back as a replacement character.
    auto reopened = openLibrary(tmp.path())->snapshot().Lists;
    EXPECT_EQ(reopened[0][0]->Name, "one \xEF\xBF\xBD raw name");
    // With the one expected difference evened out, the whole lists can be compared.
    reopened[0][0]->Name = s.Lists[0][0]->Name;
    EXPECT_EQ(reopened, s.Lists);

    // A device without wavetables is a valid result and empties the library, files included.
    ASSERT_TRUE(lib->fromDevice({}));
    EXPECT_TRUE(tableFiles(tmp.path()).empty());
}

TEST(FromDevice, FailedWriteLeavesTheOldLibraryWhole) {
    TempDir tmp;
    auto lib = withNames(tmp.path(), {"keep1", "keep2"});
    auto files = tableFiles(tmp.path());
    auto json = zbtest::readText(tmp / "library.json");
    auto lists = lib->snapshot().Lists;

    std::vector<devTable> in;
    // One frame is stored in 44 + 8192 = 8236 bytes and fits under the limit of 100000; 256 frames
    // need 2097196 and don't.
    in.push_back({0, 0, "small", makeTable(1, 0.1f)});
    in.push_back({0, 1, "too big", makeTable(256, 0.1f)});
    // A file size limit makes the second write fail after the first succeeded.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // Going over the file size limit raises SIGXFSZ, which ends a process by default. With the
    // signal ignored, the write fails with an error that the library can report.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small{100000, old.rlim_max};
    setrlimit(RLIMIT_FSIZE, &small);
    auto st = lib->fromDevice(in);
    // The limit and the signal handler apply to the whole process, so they are put back before the
    // first ASSERT can leave the test.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    ASSERT_FALSE(st);
    // The message names the table file that couldn't be written.
    EXPECT_NE(st.error().message.find(".wav"), std::string::npos) << st.error().message;
    EXPECT_EQ(lib->snapshot().Lists, lists);
    EXPECT_EQ(tableFiles(tmp.path()), files) << "new files removed, old ones kept";
    EXPECT_EQ(zbtest::readText(tmp / "library.json"), json);
}

// A device's tables taken in one at a time change the library whole or not
// at all: however the import ends short, the library's files are byte for
// byte as they were and none of the import's table files is left.
TEST(DeviceImport, EndingShortLeavesTheLibraryByteForByte) {
    // Runs one step under the same limit as the test above, 100000 bytes: a table of one frame
    // fits, one of 256 doesn't. Limit and handler are back before the result is returned, so
    // checks and cleanup run without them.
    auto withFileLimit = [](const std::function<Status()>& f) {
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small{100000, old.rlim_max};
        setrlimit(RLIMIT_FSIZE, &small);
        Status st = f();
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        return st;
    };
    struct Case {
        const char* name;
        // Runs an import on lib; tells the error it ended with, if any.
        std::function<Status(library&)> run;
    };
    for (const auto& c : std::vector<Case>{
             {"dropped before finishing",
              [](library& lib) -> Status {
                  auto in = deviceImport::begin(lib);
                  if (!in) return fail(in.error());
                  // The import stores a table file with each add(), but the lists don't change
                  // before finish(). Here it goes out of scope without that call, so its end has
                  // to clean up.
                  EXPECT_TRUE(in->add({0, 0, "one", makeTable(1, 0.1f)}));
                  EXPECT_TRUE(in->add({1, 4, "two", makeTable(2, 0.2f)}));
                  return {};
              }},
             {"the second table can't be stored",
              [&](library& lib) -> Status {
                  auto in = deviceImport::begin(lib);
                  if (!in) return fail(in.error());
                  EXPECT_TRUE(in->add({0, 0, "small", makeTable(1, 0.1f)}));
                  // Just the second add() runs under the limit; the first has already stored its
                  // file, which must go as well.
                  return withFileLimit([&] { return in->add({0, 1, "too big", makeTable(256, 0.1f)}); });
              }},
             {"the lists can't be saved",
              [&](library& lib) -> Status {
                  auto in = deviceImport::begin(lib);
                  if (!in) return fail(in.error());
                  EXPECT_TRUE(in->add({0, 0, "small", makeTable(1, 0.1f)}));
                  // library.json can't be replaced while it is a folder's name.
                  fs::rename(lib.dir() / "library.json", lib.dir() / "aside.json");
                  fs::create_directory(lib.dir() / "library.json");
                  Status st = in->finish();
                  // The real file goes back under its name before the checks, which compare it
                  // byte for byte.
                  fs::remove(lib.dir() / "library.json");
                  fs::rename(lib.dir() / "aside.json", lib.dir() / "library.json");
                  return st;
              }},
         }) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        auto lib = withNames(tmp.path(), {"keep1", "keep2"});
        auto files = tableFiles(tmp.path());
        // Equal file names alone wouldn't show a file that was written over, so the contents are
        // kept too.
        std::map<std::string, std::string> bytes;
        for (const auto& f : files) bytes[f] = zbtest::readText(tmp / "tables" / f);
        auto json = zbtest::readText(tmp / "library.json");
        auto lists = lib->snapshot().Lists;

        (void)c.run(*lib);
        EXPECT_EQ(lib->snapshot().Lists, lists);
        EXPECT_EQ(tableFiles(tmp.path()), files) << "no table file of the import is left";
        for (const auto& f : files) EXPECT_EQ(zbtest::readText(tmp / "tables" / f), bytes[f]) << f;
        EXPECT_EQ(zbtest::readText(tmp / "library.json"), json);
        // A fresh library reads the lists from disk, which shows that memory and file agree on the
        // old state.
        EXPECT_EQ(openLibrary(tmp.path())->snapshot().Lists, lists);
    }
}

TEST(DeviceImport, NoSweepTakesTablesNotYetListed) {
    TempDir tmp;
    auto lib = withNames(tmp.path(), {"old"});
    auto in = deviceImport::begin(*lib);
    ASSERT_TRUE(in);
    // The file is now in the tables folder but no library.json lists it, so to a sweep it looks
    // like one that a killed run left.
    ASSERT_TRUE(in->add({2, 0, "from the device", makeTable(3, 0.3f)}));
    // Another process's change sweeps the folder meanwhile.
    auto other = openLibrary(tmp.path());
    // A change takes the folder's leftovers away. If the import's file went with them, the entry
    // listed by finish() would have no table.
    ASSERT_TRUE(other->add(1, "other.wav", wavOf(1)));
    ASSERT_TRUE(in->finish());
    auto s = lib->snapshot();
    ASSERT_TRUE(s.Lists[2][0]);
    EXPECT_EQ(s.Lists[2][0]->Name, "from the device");
    auto t = lib->table(*s.Lists[2][0]);
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(t->Frames.size(), 3u);
    EXPECT_EQ(names(*lib, 0), std::vector<std::string>{});
    // An import replaces the lists as they are when it finishes, so the entry that the other
    // library added meanwhile goes too.
    EXPECT_EQ(names(*lib, 1), std::vector<std::string>{});
    EXPECT_EQ(tableFiles(tmp.path()), listedFiles(*lib)) << "the replaced tables go with the import's own sweep";
    EXPECT_FALSE(in->finish()) << "an import is taken in once";
}

TEST(Concurrency, ManyThreadsKeepTheInvariants) {
    TempDir tmp;
    auto lib = openLibrary(tmp.path());
    auto wav = wavOf(1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            // A generator can't be shared between threads without a lock, so each has its own. The
            // seeds are fixed, but how the threads' steps mix still differs from run to run.
            std::mt19937 rng(static_cast<unsigned>(t));
            for (int i = 0; i < 40; ++i) {
                int l = static_cast<int>(rng() % 3);
                // Two of five numbers lead to add(), so the lists tend to fill. Results are
                // ignored, since full lists and empty slots are ordinary refusals here; the checks
                // after the join are what count.
                switch (rng() % 5) {
                    case 0:
                    case 1: (void)lib->add(l, "w" + std::to_string(t) + ".wav", wav); break;
                    case 2: (void)lib->remove(l, static_cast<int>(rng() % 10)); break;
                    case 3: (void)lib->move(l, static_cast<int>(rng() % 10), static_cast<int>(rng() % 3),
                                            static_cast<int>(rng() % 11)); break;
                    case 4: (void)lib->rename(l, static_cast<int>(rng() % 10), "r" + std::to_string(i)); break;
                }
                (void)lib->snapshot();
            }
        });
    }
    for (auto& th : threads) th.join();
    // Whatever the order of the steps was, three things must hold: no gaps in a list, one file per
    // entry and no more, and a saved file that matches memory.
    auto s = lib->snapshot();
    expectCompact(s);
    EXPECT_EQ(tableFiles(tmp.path()), listedFiles(*lib));
    EXPECT_EQ(openLibrary(tmp.path())->snapshot().Lists, s.Lists);
}

TEST(Changes, EveryChangeOfTheListsCountsAndSetCleanRespectsThem) {
    TempDir d;
    auto lib = openLibrary(d.path());
    auto n = lib->changes();
    // Tells whether the count differs from the last look and remembers the new one, so each call
    // covers just the steps since the call before.
    auto moved = [&] {
        auto now = lib->changes();
        bool m = now != n;
        n = now;
        return m;
    };
    ASSERT_TRUE(lib->add(0, "a.wav", wavOf(1)));
    EXPECT_TRUE(moved());
    ASSERT_TRUE(lib->add(0, "b.wav", wavOf(1)));
    EXPECT_TRUE(moved());
    ASSERT_TRUE(lib->move(0, 0, 1, 0));
    EXPECT_TRUE(moved());
    ASSERT_TRUE(lib->rename(1, 0, "c"));
    EXPECT_TRUE(moved());
    ASSERT_TRUE(lib->remove(1, 0));
    EXPECT_TRUE(moved());
    // Reading an empty device counts as a change of the lists too.
    ASSERT_TRUE(lib->fromDevice({}));
    EXPECT_TRUE(moved());
    // Neither settings nor refusals are changes of the lists.
    lib->remember("usb", "host");
    lib->setDirty(true);
    EXPECT_FALSE(lib->add(7, "x.wav", wavOf(1)));
    EXPECT_FALSE(lib->rename(2, 0, "x"));
    EXPECT_FALSE(moved());

    // setClean() takes the count its caller last saw. The wavetable added after that look would
    // lose its dirty mark if the call went through, so it is refused until the caller passes the
    // present count.
    auto seen = lib->changes();
    ASSERT_TRUE(lib->add(0, "d.wav", wavOf(1)));
    EXPECT_FALSE(lib->setClean(seen));
    EXPECT_TRUE(lib->snapshot().Dirty);
    EXPECT_TRUE(lib->setClean(lib->changes()));
    EXPECT_FALSE(lib->snapshot().Dirty);
    EXPECT_FALSE(openLibrary(d.path())->snapshot().Dirty);
}

namespace {

// The copies come in no fixed order, so callers use the first one only after checking that there
// is exactly one.
std::vector<fs::path> damagedCopies(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with("library.json.damaged-")) out.push_back(e.path());
    return out;
}

}  // namespace

TEST(DamagedJson, IsMovedAsideNeverOverwrittenAndToldOnce) {
    // A whole and valid file. The truncated case cuts its last five characters, "1}]]}", which
    // leaves the frame count without a value.
    const std::string good = R"({"lists": [[)" + entryJson("0123456789abcdef", "kept") + "]]}";
    struct Case {
        const char* what;
        std::string text;
        // The names expected in the first list after opening. What can still be read is kept, so
        // an entry with an unusable name is there with an empty one.
        std::vector<std::string> opened;
    } cases[] = {
        {"garbage", "not json at all", {}},
        {"truncated", good.substr(0, good.size() - 5), {}},
        {"a slot of the wrong kind", R"({"lists": [[)" + entryJson("0123456789abcdef", "kept") + R"(, 7]]})", {"kept"}},
        {"a name of the wrong type", R"({"lists": [[{"id": "0123456789abcdef", "name": 5, "frames": 1}]]})", {""}},
        {"host of the wrong type", R"({"lists": [], "host": ["x"]})", {}},
        {"a misspelt \"lists\" key", R"({"lsits": [[)" + entryJson("0123456789abcdef", "kept") + "]]}", {}},
        {"an entry without its frames", R"({"lists": [[{"id": "0123456789abcdef", "name": "kept"}]]})", {"kept"}},
        {"an entry without its name", R"({"lists": [[{"id": "0123456789abcdef", "frames": 1}]]})", {""}},
        {"a wavetable past the tenth slot",
         R"({"lists": [[null, null, null, null, null, null, null, null, null, null, )" +
             entryJson("0123456789abcdef", "eleventh") + "]]}",
         {}},
        {"a wavetable in a fourth list", R"({"lists": [[], [], [], [)" + entryJson("0123456789abcdef", "x") + "]]}",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        zbtest::writeText(tmp / "library.json", c.text);
        auto lib = openLibrary(tmp.path());
        EXPECT_EQ(names(*lib, 0), c.opened);
        auto copies = damagedCopies(tmp.path());
        // Damage covers more than broken JSON: whatever the next save would lose, such as an entry
        // past the tenth slot or in a fourth list, makes opening keep a copy first.
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(zbtest::readText(copies[0]), c.text) << "kept byte for byte";
        auto w = lib->warning();
        EXPECT_NE(w.find(copies[0].string()), std::string::npos) << w;
        EXPECT_EQ(lib->warning(), "") << "told once";
        // This save writes a new library.json in the place of the damaged one.
        ASSERT_TRUE(lib->add(0, "new.wav", wavOf(1)));
        EXPECT_EQ(zbtest::readText(copies[0]), c.text) << "a save leaves the copy alone";
    }

    // Every earlier copy stays, also three made in the same second (made
    // again when a second ended between them).
    bool sameSecond = false;
    // Opening moves library.json aside, so the next round writes a fresh one. Copies made in the
    // same second have the same time in their names, which is where one could replace another, so
    // the test needs a try in which all three share it.
    for (int attempt = 0; attempt < 5 && !sameSecond; ++attempt) {
        TempDir tmp;
        std::set<std::string> made;
        for (int i = 0; i < 3; ++i) {
            made.insert("garbage " + std::to_string(i));
            zbtest::writeText(tmp / "library.json", "garbage " + std::to_string(i));
            (void)openLibrary(tmp.path());
        }
        std::set<std::string> kept, seconds;
        const std::string head = "library.json.damaged-";
        for (const auto& p : damagedCopies(tmp.path())) {
            kept.insert(zbtest::readText(p));
            // <UTC time> is 20260101T000000Z, 16 characters.
            seconds.insert(p.filename().string().substr(head.size(), 16));
        }
        // No copy may be lost in any try, whether or not a second ended in between.
        EXPECT_EQ(kept, made);
        sameSecond = seconds.size() == 1;
    }
    EXPECT_TRUE(sameSecond) << "no try made its three copies within one second";
}

TEST(DamagedJson, UnreadableIsLeftAloneAndChangesFailNamingIt) {
    TempDir tmp;
    // A folder where library.json should be can't be read, even by root.
    fs::create_directories(tmp / "library.json" / "inside");
    auto lib = openLibrary(tmp.path());
    // What is in the way can't be read, so it isn't moved aside like damaged text; the user is
    // told its name instead.
    EXPECT_NE(lib->warning().find("library.json"), std::string::npos);
    auto e = lib->add(0, "new.wav", wavOf(1));
    ASSERT_FALSE(e);
    // Saving now would replace something whose contents nobody has seen, so the change is refused.
    EXPECT_NE(e.error().message.find((tmp / "library.json").string() + " can't be read"), std::string::npos)
        << e.error().message;
    // The inner folder would be gone if the library had cleared the way for its own file.
    EXPECT_TRUE(fs::is_directory(tmp / "library.json" / "inside"));
    EXPECT_TRUE(tableFiles(tmp.path()).empty()) << "no table file left behind";
    EXPECT_TRUE(damagedCopies(tmp.path()).empty());
}

TEST(SharedFolder, ChangesOfAnotherLibraryAreTakenInFirst) {
    TempDir tmp;
    auto a = openLibrary(tmp.path());
    auto b = openLibrary(tmp.path());
    auto seen = b->changes();
    ASSERT_TRUE(a->add(0, "from a.wav", wavOf(1)));
    // Asking for the count is enough to take in what another library saved; b has made no change
    // of its own yet.
    EXPECT_NE(b->changes(), seen) << "a change taken in from elsewhere counts";
    ASSERT_TRUE(b->add(0, "from b.wav", wavOf(1)));
    // Slot 1 holds what b added. That a can rename it shows that a read b's save before making its
    // own change.
    ASSERT_TRUE(a->rename(0, 1, "b renamed by a"));
    // A snapshot looks at the disk as well, so b sees the new name without being reopened.
    EXPECT_EQ(names(*b, 0), (std::vector<std::string>{"from a", "b renamed by a"}));
    EXPECT_EQ(names(*openLibrary(tmp.path()), 0), (std::vector<std::string>{"from a", "b renamed by a"}));
    EXPECT_EQ(tableFiles(tmp.path()), listedFiles(*a));
}

TEST(SharedFolder, ParallelProcessesLoseNoUpdate) {
    TempDir tmp;
    auto wav = tmp / "w.wav";
    zbtest::writeBytes(wav, wavOf(1));
    std::map<std::string, std::string> env{{"ZOLT_BORVA_WM_DIR", (tmp / "lib").string()}};
    // Must stay at ten or below, or the list would be full and some runs would rightly fail.
    constexpr int runs = 8;
    // Sized before the threads start, so each can write its own element without a lock.
    std::vector<zbtest::RunResult> results(runs);
    std::vector<std::thread> threads;
    for (int i = 0; i < runs; ++i)
        threads.emplace_back([&, i] { results[std::size_t(i)] = zbtest::runExe({"--add", "1", wav.string()}, env); });
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r.status, 0) << r.err;
    auto lib = openLibrary(tmp / "lib");
    // Two runs that read the same old lists would overwrite each other's entry, and fewer than
    // eight names would be left.
    EXPECT_EQ(names(*lib, 0), std::vector<std::string>(runs, "w"));
    EXPECT_EQ(tableFiles(tmp / "lib"), listedFiles(*lib));
}

TEST(Table, DamagedCopyNamesItsSlotAndWhatToDo) {
    TempDir tmp;
    auto lib = withNames(tmp.path(), {"first", "broken"});
    auto e = *lib->snapshot().Lists[0][1];
    auto bytes = zbtest::readBytes(lib->tablePath(e.ID));
    // 100 bytes less the header of 44 leave 56, which are the 14 samples of 4 bytes that the
    // message counts. List 0, slot 1 appears there as USER 1 slot 2.
    bytes.resize(100);
    zbtest::writeBytes(lib->tablePath(e.ID), bytes);
    auto t = lib->table(e);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().message,
              "the copy of broken (USER 1 slot 2) on this computer is damaged (shorter than one wavetable frame "
              "(14 samples; a frame is 2048)): remove it and add it again");
}

TEST(DamagedJson, WhatASaveWouldKeepWholeIsNoDamage) {
    librarySnapshot full;
    // The last slot of the last list, with nine empty ones before it: gaps are no damage, as
    // closing them loses no wavetable.
    full.Lists[2][9] = entry{"0123456789abcdef", "last", 3, "a note"};
    full.USB = "/media/MPC";
    for (const std::string& text : {
             encodeLibrary(librarySnapshot{}),
             encodeLibrary(full),
             // Short lists and lists of nothing past the third lose nothing.
             R"({"lists": [[)" + entryJson("0123456789abcdef", "kept") + "]]}",
             std::string(R"({"lists": [[], [], [], [null], []], "other": 1})"),
         }) {
        std::string problem;
        (void)decodeLibrary(text, &problem);
        // The counterpart of the cases above: a fourth list is harmless while it holds no entry,
        // and so is an unknown key as long as "lists" is there. A false alarm would move a good
        // file aside.
        EXPECT_EQ(problem, "") << text;
    }
}

// A library that came from a damaged file must not replace a device's
// wavetables until the lists changed since, whichever process looks.
TEST(KeptAside, WarnsEveryProcessUntilTheListsChange) {
    struct Case {
        const char* what;
        std::function<Status(library&)> change;
        // Whether the change settles the matter. Settings and refusals leave the lists as the
        // damaged file gave them, so the warning has to stay after those.
        bool clears;
    } cases[] = {
        {"remembering a folder", [](library& l) { l.remember("/media/MPC", ""); return Status{}; }, false},
        {"marking it dirty", [](library& l) { l.setDirty(true); return Status{}; }, false},
        {"a refused change", [](library& l) { return l.rename(0, 5, "x"); }, false},
        {"adding",
         [](library& l) {
             auto e = l.add(1, "new.wav", wavOf(1));
             return e ? Status{} : Status(fail(e.error()));
         },
         true},
        {"reading a device", [](library& l) { return l.fromDevice({}); }, true},
        {"removing", [](library& l) { return l.remove(0, 0); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        zbtest::writeText(tmp / "library.json",
                          R"({"lists": [[)" + entryJson("0123456789abcdef", "kept") + R"(, 7], [], []]})");
        (void)openLibrary(tmp.path());  // another run found the damage
        auto copies = damagedCopies(tmp.path());
        ASSERT_EQ(copies.size(), 1u);
        auto lib = openLibrary(tmp.path());
        // The two warnings differ: warning() is for the run that found the damage, while
        // keptAsideWarning() has to be there in later runs too.
        EXPECT_EQ(lib->warning(), "") << "the damage was told by the run that found it";
        auto w = lib->keptAsideWarning();
        EXPECT_NE(w.find("kept as " + copies[0].string()), std::string::npos) << w;

        auto st = c.change(*lib);
        // Asked of a fresh library first and then of the one that made the change, so the answer
        // has to be on disk and not just in one object's memory.
        EXPECT_EQ(openLibrary(tmp.path())->keptAsideWarning().empty(), c.clears) << (st ? "" : st.error().message);
        EXPECT_EQ(lib->keptAsideWarning().empty(), c.clears);
    }

    TempDir fine;
    auto lib = withNames(fine.path(), {"a"});
    // A library that was never damaged has nothing to warn of.
    EXPECT_EQ(lib->keptAsideWarning(), "");
    // One that can't be read at all can't be written either.
    TempDir unreadable;
    fs::create_directories(unreadable / "library.json" / "inside");
    EXPECT_NE(openLibrary(unreadable.path())->keptAsideWarning().find("can't be read"), std::string::npos);
}

// What a killed run leaves beside the library goes with the next run that
// holds its lock; what a running write may still read, or a kept-aside
// library file names, stays.
TEST(Sweep, RemovesWhatKilledRunsLeftAndNothingElse) {
    TempDir tmp;
    auto lib = withNames(tmp.path(), {"a", "b"});
    const auto listed = listedFiles(*lib);
    // Neither file is listed. The second one's id stands in the damaged copy below, in upper case
    // and inside text that isn't valid JSON, so it has to be found without parsing and whatever
    // its case.
    const std::string stray = "00000000000000aa.wav", named = "00000000000000bb.wav";
    zbtest::writeBytes(tmp / "tables" / stray, wavOf(1));
    zbtest::writeBytes(tmp / "tables" / named, wavOf(1));
    zbtest::writeText(tmp / "tables" / "notes.txt", "not a table");
    zbtest::writeText(tmp / "library.json.damaged-20260101T000000Z", "{ \"id\": \"00000000000000BB\" broken");
    const std::string gone = fmt::format("library.json.{}.tmp", zbtest::endedPid());
    // The parent is a process other than this one that is running, so its temp file may belong to
    // a save that isn't finished.
    const std::string live = fmt::format("library.json.{}.tmp", getppid());
    zbtest::writeText(tmp / gone, "half a save");
    zbtest::writeText(tmp / live, "a save going on");

    {
        // A write pins the tables; then another run starts.
        auto pin = lib->pinTables();
        // While the pin is held, files in the tables folder must stay, listed or not. The temp
        // files aren't covered by it: there it matters whether the process in the name still runs.
        ASSERT_TRUE(pin) << pin.error().message;
        (void)openLibrary(tmp.path());
        EXPECT_TRUE(fs::exists(tmp / "tables" / stray)) << "a write may read it";
        EXPECT_FALSE(fs::exists(tmp / gone)) << "the temp file of an ended process goes";
        EXPECT_TRUE(fs::exists(tmp / live)) << "a live process may be saving";
    }
    // The next run, another process.
    auto r = zbtest::runExe({"--sets"}, {{"ZOLT_BORVA_WM_DIR", tmp.path().string()}});
    EXPECT_EQ(r.status, 0) << r.err;
    // With the pin released, the stray table goes. The one named by the damaged copy stays, since
    // that copy may yet be repaired by hand, and so does notes.txt, which isn't a table.
    auto want = listed;
    want.insert(named);
    want.insert("notes.txt");
    EXPECT_EQ(tableFiles(tmp.path()), want);
    EXPECT_TRUE(fs::exists(tmp / live));
}

TEST(Sweep, RemovedTablesOutliveAPinningWrite) {
    TempDir tmp;
    auto lib = withNames(tmp.path(), {"a", "b", "c"});
    const auto before = tableFiles(tmp.path());
    auto other = openLibrary(tmp.path());
    {
        auto pin = lib->pinTables();
        ASSERT_TRUE(pin) << pin.error().message;
        // Taken under the pin, so the tables it names can be read for as long as the pin lasts,
        // whatever happens to the lists.
        const auto snap = lib->snapshot();
        ASSERT_TRUE(other->remove(0, 0));
        std::vector<devTable> in;
        in.push_back({1, 0, "read", makeTable(1, 0.5f)});
        // Replaces the lists as a whole, so after this none of the three first tables is listed
        // any more.
        ASSERT_TRUE(other->fromDevice(in));
        // The pin holds back the deletion of files, not the change: the new lists are seen at
        // once.
        EXPECT_EQ(names(*lib, 0), std::vector<std::string>{});
        for (const auto& f : before) EXPECT_TRUE(fs::exists(tmp / "tables" / f)) << f;
        for (const auto& e : snap.Lists[0]) {
            if (!e) continue;
            EXPECT_TRUE(lib->table(*e)) << e->Name << " is readable from the snapshot";
        }
    }
    // The removals couldn't delete their files while the pin was held, so the first change after
    // it has to catch up on them.
    ASSERT_TRUE(other->add(2, "later.wav", wavOf(1)));
    EXPECT_EQ(tableFiles(tmp.path()), listedFiles(*lib)) << "the next change sweeps them";
}

TEST(Warning, TheConsoleTellsItOnce) {
    TempDir tmp;
    auto wav = tmp / "w.wav";
    zbtest::writeBytes(wav, wavOf(1));
    std::map<std::string, std::string> env{{"ZOLT_BORVA_WM_DIR", (tmp / "lib").string()}};
    // This stays in the way from run to run, so each command below meets the same problem afresh.
    fs::create_directories(tmp / "lib" / "library.json" / "inside");
    auto count = [](const std::string& text, const std::string& what) {
        std::size_t n = 0;
        // Searching on from the next character finds each place where the text begins.
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--add", "1", wav.string()}, {"--sets"}, {"--write", (tmp / "nowhere").string()}}) {
        SCOPED_TRACE(args[0]);
        auto r = zbtest::runExe(args, env);
        // Both streams are counted together, so telling it once on each would fail as well. The
        // exit status isn't checked, as some of these commands can't succeed here.
        EXPECT_EQ(count(r.out + r.err, "the library opens empty"), 1u) << r.err;
    }
}
