// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>
#include <set>
#include <sstream>

#include "device/folder_target.h"
#include "device/writer.h"
#include "library/library.h"
#include "support/plugin_folder.h"
#include "support/tables.h"
#include "support/test_support.h"
#include "wav/wav.h"

using namespace zbtest;

namespace {

// Runs the --read and --write commands as child processes on temporary folders, then checks their
// exit status, both output streams and the bytes left on disk. A home holds one plugin folder, the
// wavetables folder beside it and as many libraries as a test names, and the environment variable
// set by env() picks which library a run uses. Tests usually fill a library through --add or write
// the plugin's files by hand, run a command, and then open the library or compare folder contents
// taken before and after. The failure tests do the same on a small file system mounted for the
// purpose. One test calls writeAll directly, so that it can start another process in the middle of
// a write.
struct home {
    // Members are initialised in this order, and each path below is built from the one before, so
    // d has to stay first.
    TempDir d;
    fs::path plugin = makePluginFolder(d.path());
    // This only works out the path. Tests that put wavetables there themselves create the folder
    // first.
    fs::path tables = plugin.parent_path() / "ZOLT Wavetables";

    // The name becomes a subfolder of d, so one home can hold several independent libraries, such
    // as "small" and "big".
    std::map<std::string, std::string> env(const std::string& lib = "lib") const {
        return {{"ZOLT_BORVA_WM_DIR", (d / lib).string()}};
    }
    RunResult run(const std::vector<std::string>& args, const std::string& lib = "lib") const {
        return runExe(args, env(lib));
    }
    // A library of WAV files made by sox: one per name, `frames` frames each.
    void fill(const std::string& lib, int list, const std::vector<std::string>& names, int frames) {
        // The file's stem becomes the table's name: saw.wav is later expected as "saw".
        for (const auto& n : names) {
            fs::path wav = d / (n + ".wav");
            // The length is a whole number of frames, so a fill with 2 frames is later reported as
            // "(2 frames)".
            soxWav(wav, 1, 16, "signed-integer", long(frames) * zb::frameLen);
            // Lists are numbered from 1 on the command line but from 0 in a snapshot: --add 1
            // lands in Lists[0].
            auto r = run({"--add", std::to_string(list), wav.string()}, lib);
            // A failed ASSERT leaves only fill(), not the calling test, which goes on with a
            // partly filled library and is still marked as failed.
            ASSERT_EQ(r.status, 0) << r.err;
        }
    }
};

// Every file under a folder with its bytes.
std::map<std::string, std::vector<std::uint8_t>> filesUnder(const fs::path& root) {
    // Keys are relative to root, so copies of a tree in two different places compare equal.
    std::map<std::string, std::vector<std::uint8_t>> out;
    // Folders themselves are not recorded, so an empty folder that appears or goes makes no
    // difference to a comparison.
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = readBytes(e.path());
    return out;
}

// Whether this machine lets a test mount file systems of its own in a
// private mount namespace (root, or a container that allows it).
bool canMount() {
    // The probe runs once per process and its answer is kept. The mount over /mnt exists only in
    // the child's namespace and goes away with it.
    static const bool ok = haveTool("unshare") &&
                           run({"unshare", "-m", "sh", "-c", "mount -t tmpfs -o size=1m tmpfs /mnt"}).status == 0;
    return ok;
}

}  // namespace

TEST(ReadCommand, ReadsThePluginsWavetablesIntoTheLibrary) {
    home h;
    fs::create_directories(h.tables);
    // Slot 3 is listed before slot 1 on purpose: the output is expected in slot order, not in the
    // order of names.txt.
    writeText(h.tables / "names.txt", "U1-03\tPad\nU1-01\tSaw\n");
    writeBytes(h.tables / "U1-01.wav", zb::writeWav(tableOf(2, 1)));
    writeBytes(h.tables / "U1-03.wav", zb::writeWav(tableOf(5, 2)));
    // This table sits in list 2 beforehand. Lists[1][0] must be empty afterwards, which shows that
    // a read replaces the library instead of merging into it.
    h.fill("lib", 2, {"earlier"}, 1);

    auto r = h.run({"--read", h.plugin.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "USER 1 slot 1: Saw (2 frames)\nUSER 1 slot 3: Pad (5 frames)\n2 wavetables read\n");
    EXPECT_EQ(r.err, "");

    auto snap = zb::openLibrary(h.d / "lib")->snapshot();
    // Gaps close up on reading: the plugin's slot 3 becomes the second entry, Lists[0][1], and
    // Lists[0][2] stays empty. The ASSERT guards the dereferences that follow.
    ASSERT_TRUE(snap.Lists[0][0] && snap.Lists[0][1]);
    EXPECT_EQ(snap.Lists[0][0]->Name, "Saw");
    EXPECT_EQ(snap.Lists[0][1]->Name, "Pad");
    EXPECT_EQ(snap.Lists[0][1]->Frames, 5);
    EXPECT_FALSE(snap.Lists[0][2]);
    EXPECT_FALSE(snap.Lists[1][0]);
    EXPECT_FALSE(snap.Dirty);
}

TEST(ReadCommand, ControlCharactersOfNamesReachTheTerminalEscaped) {
    home h;
    fs::create_directories(h.tables);
    const std::string name = "X\x1b[31mRED\xc2\x9b\x7f";
    writeText(h.tables / "names.txt", "U1-01\t" + name + "\n");
    writeBytes(h.tables / "U1-01.wav", zb::writeWav(tableOf(1, 1)));
    auto r = h.run({"--read", h.plugin.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "USER 1 slot 1: X\\x1b[31mRED\\u009b\\x7f (1 frames)\n1 wavetables read\n");
    auto snap = zb::openLibrary(h.d / "lib")->snapshot();
    ASSERT_TRUE(snap.Lists[0][0]);
    EXPECT_EQ(snap.Lists[0][0]->Name, name) << "the stored name is unchanged";
}

TEST(ReadCommand, EmptyPluginReadsNothing) {
    home h;
    auto r = h.run({"--read", h.plugin.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    // Having nothing to read is a success with a count of zero, not an error.
    EXPECT_EQ(r.out, "0 wavetables read\n");
}

TEST(ReadWriteCommands, SlotSpecErrorsInSentenceForm) {
    struct c {
        const char* what;
        std::function<void(const fs::path&)> spoil;
        std::string err;
    };
    // The last three cases bracket the format number: 1 is too old, 3 is too new, and 2 passes
    // that check and then fails for what the file lacks.
    const std::vector<c> cases = {
        {"no plugin.json", [](const fs::path& p) { fs::remove(p / "plugin.json"); },
         "That is not a plugin folder (FOLDER has no plugin.json): pick the folder named \"ZOLT - VST - ZOLT Borva\".\n"},
        {"another plugin", [](const fs::path& p) { writeText(p / "plugin.json", R"({"name": "Other"})"); },
         "That folder is the plugin \"Other\", not ZOLT Borva.\n"},
        {"no user_slots.json", [](const fs::path& p) { fs::remove(p / "Plugin Skins" / "user_slots.json"); },
         "This ZOLT Borva has no user wavetable slots: install ZOLT Borva 1.4.2 or later first.\n"},
        {"damaged user_slots.json", [](const fs::path& p) { writeText(p / "Plugin Skins" / "user_slots.json", "{\"for"); },
         "This ZOLT Borva's user_slots.json can't be read.\n"},
        {"old user_slots.json",
         [](const fs::path& p) { writeText(p / "Plugin Skins" / "user_slots.json", R"({"plugin": "ZOLT Borva", "format": 1})"); },
         "This ZOLT Borva is too old for this app: install ZOLT Borva 1.4.2 or later.\n"},
        {"new user_slots.json",
         [](const fs::path& p) { writeText(p / "Plugin Skins" / "user_slots.json", R"({"plugin": "ZOLT Borva", "format": 3})"); },
         "This ZOLT Borva is newer than this app: update ZOLT Borva Wavetable Manager.\n"},
        {"incomplete user_slots.json",
         [](const fs::path& p) { writeText(p / "Plugin Skins" / "user_slots.json", R"({"plugin": "ZOLT Borva", "format": 2})"); },
         "This ZOLT Borva's user_slots.json is incomplete.\n"},
    };
    // The library holds a table before any failing run, so a --read that cleared it before
    // noticing the bad folder would show up at the end.
    home h;
    h.fill("lib", 1, {"saw"}, 1);
    for (const auto& k : cases) {
        for (const std::string cmd : {"--read", "--write"}) {
            SCOPED_TRACE(std::string(k.what) + " " + cmd);
            // Each command gets a fresh plugin folder, because spoil changes it for good.
            TempDir d;
            fs::path plugin = makePluginFolder(d.path());
            k.spoil(plugin);
            // Taken after spoil, so any difference found later is the command's own doing.
            auto before = filesUnder(d.path());
            auto r = h.run({cmd, plugin.string()});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            std::string err = k.err;
            // Only the first case holds the placeholder. The 6 is the length of "FOLDER".
            if (auto at = err.find("FOLDER"); at != std::string::npos) err.replace(at, 6, plugin.string());
            EXPECT_EQ(r.err, err);
            EXPECT_TRUE(filesUnder(d.path()) == before);
        }
    }
    auto snap = zb::openLibrary(h.d / "lib")->snapshot();
    ASSERT_TRUE(snap.Lists[0][0]);
    EXPECT_EQ(snap.Lists[0][0]->Name, "saw");
}

TEST(WriteCommand, PrintsEachSlotThenTheClosingText) {
    home h;
    h.fill("lib", 1, {"saw", "pad"}, 2);
    h.fill("lib", 3, {"bell"}, 1);
    auto r = h.run({"--write", h.plugin.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "USER 1 slot 1: saw\nUSER 1 slot 2: pad\nUSER 3 slot 1: bell\n" +
                         zb::doneText(3, h.plugin.string(), true) + "\n");
    // A key is the list number and a two-digit slot: the first entry of list 3 is U3-01. The empty
    // list 2 gives no line.
    EXPECT_EQ(readText(h.tables / "names.txt"), "U1-01\tsaw\nU1-02\tpad\nU3-01\tbell\n");
    // Only the window clears the dirty mark after a write.
    EXPECT_TRUE(zb::openLibrary(h.d / "lib")->snapshot().Dirty);

    // What was written reads back the same.
    auto back = h.run({"--read", h.plugin.string()}, "other");
    EXPECT_EQ(back.status, 0) << back.err;
    // This read went into a separate library, "other", so the names and frame counts can only have
    // come from the plugin's folder.
    EXPECT_EQ(back.out, "USER 1 slot 1: saw (2 frames)\nUSER 1 slot 2: pad (2 frames)\nUSER 3 slot 1: bell (1 frames)\n"
                        "3 wavetables read\n");
}

TEST(WriteCommand, MissingTableCopyFailsAndKeepsTheLists) {
    home h;
    h.fill("lib", 1, {"saw", "pad"}, 1);
    ASSERT_EQ(h.run({"--write", h.plugin.string()}).status, 0);
    auto before = filesUnder(h.tables);
    auto snap = zb::openLibrary(h.d / "lib")->snapshot();
    // The library keeps each table in a file named by its entry's ID. Removing the second one lets
    // slot 1 go through, so the write fails partway and not at the start.
    fs::remove(h.d / "lib" / "tables" / (snap.Lists[0][1]->ID + ".wav"));
    auto r = h.run({"--write", h.plugin.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "USER 1 slot 1: saw\n");
    EXPECT_EQ(r.err, "The copy of pad on this computer is missing: read it from your MPC again, or remove it.\n");
    auto after = filesUnder(h.tables);
    // Only these three files are compared, since the write had already begun on slot 1 when it
    // failed.
    for (const char* f : {"names.txt", "ids.txt", "stamp.txt"}) EXPECT_EQ(after[f], before[f]) << f;
}

// The drive's folder on a file system of its own, in a private mount
// namespace: first a small write that fits, then one that runs out of room
// or meets a read-only remount. The second must fail with the file
// system's own message and leave the first write's files as they were.
class FileSystemFailure : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test's body from running.
        if (!canMount()) GTEST_SKIP() << "this machine can't mount a file system for the test";
        makePluginFolder(h.d / "drive");
        h.fill("small", 1, {"saw"}, 1);
        // Each of these is 44 + 256 * zb::frameBytes bytes once written. The six together have to
        // outgrow the 6m file system, or the full-drive test would never run out of room.
        h.fill("big", 1, {"a", "b", "c", "d", "e", "f"}, 256);
    }

    // Runs both writes on a fresh tmpfs of `size`; `between` runs in the
    // shell between them. Returns the second write's result and copies of
    // the drive after each write.
    RunResult twoWrites(const std::string& size, const std::string& between) {
        // Exit codes from 90 up mean that a preparing step failed, so callers check for a status
        // below 90 before judging the command. The copies are made inside the script because the
        // tmpfs vanishes with its namespace. The second write's status is saved in st before cp
        // overwrites $?, and the first write's output is dropped so that only the second's is
        // returned.
        const std::string script =
            "set -u\n"
            "mount -t tmpfs -o size=" + size + " tmpfs \"$1\" || exit 90\n"
            "cp -a \"$2/.\" \"$1/\" || exit 91\n"
            "ZOLT_BORVA_WM_DIR=\"$4\" \"$3\" --write \"$1/VST2 Plugins/ZOLT - VST - ZOLT Borva\" >/dev/null || exit 92\n"
            "cp -a \"$1/.\" \"$6/\" || exit 93\n" +
            between + "\n"
            "ZOLT_BORVA_WM_DIR=\"$5\" \"$3\" --write \"$1/VST2 Plugins/ZOLT - VST - ZOLT Borva\"\n"
            "st=$?\n"
            "cp -a \"$1/.\" \"$7/\" || exit 94\n"
            "exit $st\n";
        // These must exist beforehand: mount needs its mount point, and the two copies need
        // somewhere to go.
        for (const char* f : {"mnt", "first", "second"}) fs::create_directories(h.d / f);
        // After the script, "sh" fills $0, and the rest are $1 to $7: mount point, drive template,
        // program, small library, big library, first copy and second copy.
        return run({"unshare", "-m", "sh", "-c", script, "sh", (h.d / "mnt").string(), (h.d / "drive").string(),
                    ZB_EXE, (h.d / "small").string(), (h.d / "big").string(), (h.d / "first").string(),
                    (h.d / "second").string()});
    }

    void expectNothingLost() {
        auto first = filesUnder(h.d / "first");
        auto second = filesUnder(h.d / "second");
        for (const char* f : {"VST2 Plugins/ZOLT Wavetables/names.txt", "VST2 Plugins/ZOLT Wavetables/ids.txt",
                              "VST2 Plugins/ZOLT Wavetables/stamp.txt",
                              "VST2 Plugins/ZOLT - VST - ZOLT Borva/Plugin Skins/user_stamp.txt"}) {
            // Without this check, operator[] would insert empty values for a file missing from
            // both copies, and the two would compare equal.
            ASSERT_TRUE(first.count(f)) << f;
            EXPECT_EQ(second[f], first[f]) << f;
        }
        // Every file the second write did not get to is as the first left it,
        // and none is cut short.
        for (const auto& [name, bytes] : first) {
            if (!second.count(name)) continue;
            if (name.ends_with(".wav") && second[name] != bytes) {
                // The first write's only table has 1 frame, so a changed WAV file must be a
                // complete 256-frame one; a write cut off midway would have another size.
                EXPECT_EQ(second[name].size(), 44 + 256 * zb::frameBytes) << name;
            }
        }
        for (const auto& [name, bytes] : second) EXPECT_FALSE(name.ends_with(".tmp")) << name;
    }

    home h;
};

TEST_F(FileSystemFailure, FullDriveGivesItsMessageAndLosesNothing) {
    auto r = twoWrites("6m", "");
    ASSERT_LT(r.status, 90) << r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with(": no space left on device.\n")) << r.err;
    // One newline means one message, with no second error after it.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    expectNothingLost();
}

TEST_F(FileSystemFailure, ReadOnlyDriveGivesItsMessageAndLosesNothing) {
    // With 64m there is room to spare, so the failure has to come from the remount.
    auto r = twoWrites("64m", "mount -o remount,ro \"$1\" || exit 95");
    ASSERT_LT(r.status, 90) << r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with(": read-only file system.\n")) << r.err;
    // Slots are sent in batches, so the lines of the slots in the first batch
    // come before the drive refuses it; nothing else is said.
    EXPECT_TRUE(r.out.starts_with("USER 1 slot 1: a\n")) << r.out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) EXPECT_TRUE(line.starts_with("USER ")) << line;
    expectNothingLost();
    // Nothing can change on a read-only drive, so here the whole trees must match, not just the
    // files checked by name.
    EXPECT_TRUE(filesUnder(h.d / "first") == filesUnder(h.d / "second"));
}

// A names list past the size cap fails the read; the library stays.
TEST(ReadCommand, NamesListPastTheCapKeepsTheLibrary) {
    home h;
    h.fill("lib", 1, {"saw", "pad"}, 1);
    const auto before = filesUnder(h.d / "lib");
    fs::create_directories(h.tables);
    std::string text = "U1-01\tSaw\n";
    // Newlines pad the text to exactly one byte over the cap. Its first line stays valid and the
    // WAV file exists, so size is the only reason left to refuse it.
    text.resize(zb::textFileMax + 1, '\n');
    writeText(h.tables / "names.txt", text);
    writeBytes(h.tables / "U1-01.wav", zb::writeWav(tableOf(1, 1)));
    auto r = h.run({"--read", h.plugin.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("names.txt: it is larger than"), std::string::npos) << r.err;
    EXPECT_EQ(filesUnder(h.d / "lib"), before);
}

// Once library.json was found damaged (by any run, even --sets), no write
// replaces the MPC's wavetables with what was left until the lists change.
TEST(WriteCommand, RefusedAfterTheLibraryFileWasDamagedUntilTheListsChange) {
    home h;
    h.fill("lib", 1, {"saw", "pad"}, 1);
    ASSERT_EQ(h.run({"--write", h.plugin.string()}).status, 0);
    // The parent folder takes in both the plugin's folder and the wavetables folder beside it.
    const auto written = filesUnder(h.plugin.parent_path());
    // This is well-formed JSON with a wrong key, so damage covers content as well as syntax.
    writeText(h.d / "lib" / "library.json", "{\"lsits\": []}");
    // This run is the one that finds the damage. The writes below are new processes, so the
    // refusal has to outlast the run that found it.
    auto sets = h.run({"--sets"});
    EXPECT_NE(sets.err.find("damaged"), std::string::npos) << sets.err;

    // Both ways of writing must give the same refusal, so the result doesn't depend on an ssh
    // server answering on this machine.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--write", h.plugin.string()}, {"--write-ssh", "127.0.0.1", "/media/MPC/VST2 Plugins"}}) {
        SCOPED_TRACE(args[0]);
        auto r = h.run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // The damaged file is kept under a name with a further suffix, so only the part before it
        // is matched.
        EXPECT_NE(r.err.find("kept as " + (h.d / "lib" / "library.json.damaged-").string()), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("read your MPC"), std::string::npos) << r.err;
    }
    EXPECT_EQ(filesUnder(h.plugin.parent_path()), written) << "nothing was written";

    // Adding a table changes the lists, which lifts the refusal.
    h.fill("lib", 2, {"bell"}, 1);
    auto r = h.run({"--write", h.plugin.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    // Nothing of the damaged library was left, so this write replaces saw and pad with the new
    // table alone.
    EXPECT_EQ(readText(h.tables / "names.txt"), "U2-01\tbell\n");
}

// A write works from its snapshot: a --read in another process that
// replaces the library while the write runs leaves every table the write
// still needs until it ends; the next run sweeps them.
TEST(WriteCommand, WorksFromItsSnapshotWhileAnotherProcessChangesTheLibrary) {
    home h;
    std::vector<std::string> names;
    for (int i = 1; i <= 10; ++i) names.push_back(fmt::format("saw {}", i));
    h.fill("lib", 1, names, 1);
    // The other process reads from a plugin folder of its own, so the library changes while the
    // write's target doesn't.
    TempDir otherRoot;
    fs::path other = makePluginFolder(otherRoot.path());
    fs::path otherTables = other.parent_path() / "ZOLT Wavetables";
    fs::create_directories(otherTables);
    writeText(otherTables / "names.txt", "U3-01\tread\n");
    writeBytes(otherTables / "U3-01.wav", zb::writeWav(tableOf(1, 1)));

    // The write runs inside the test because its callback offers a moment to start the other
    // process partway through.
    auto lib = zb::openLibrary(h.d / "lib");
    zb::folderTarget t(h.plugin.string());
    std::optional<RunResult> read;
    // One rendering thread keeps most slots unread when the first is done.
    auto n = zb::writeAll(
        *lib, t,
        [&](const std::string&) {
            // The callback can come once per slot; the optional makes the read run on the first
            // call only.
            if (!read) read = h.run({"--read", other.string()});
        },
        [](double) {}, 1);
    // This shows that the read really ran during the write; without it the test would prove
    // nothing.
    ASSERT_TRUE(read);
    EXPECT_EQ(read->status, 0) << read->err;
    ASSERT_TRUE(n) << n.error().message;
    EXPECT_EQ(*n, 10);
    std::string want;
    // Slots are padded to two digits: U1-01 for the first, U1-10 for the tenth.
    for (int i = 1; i <= 10; ++i) want += fmt::format("U1-{:02d}\tsaw {}\n", i, i);
    EXPECT_EQ(readText(h.tables / "names.txt"), want);

    // The command is run for its sweep of unlisted tables, so its output is not looked at.
    ASSERT_EQ(h.run({"--sets"}).status, 0);
    std::set<std::string> listed, files;
    for (const auto& l : zb::openLibrary(h.d / "lib")->snapshot().Lists)
        for (const auto& e : l)
            if (e) listed.insert(e->ID + ".wav");
    for (const auto& e : fs::directory_iterator(h.d / "lib" / "tables")) files.insert(e.path().filename().string());
    // The read replaced the ten tables with the single one from the other plugin folder.
    EXPECT_EQ(listed.size(), 1u);
    // Equal sets rule out both a leftover table and a listed one whose file was swept by mistake.
    EXPECT_EQ(files, listed) << "the tables nothing lists went after the write";
}
