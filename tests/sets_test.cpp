// SPDX-License-Identifier: GPL-3.0-or-later
// Sets of the three lists, kept in the library folder: on real folders,
// across file systems, across processes, and with a process killed while
// it saves.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "library/device_import.h"
#include "library/library.h"
#include "library/library_json.h"
#include "platform/files.h"
#include "support/test_support.h"
#include "wav/wav.h"

using namespace zb;
using zbtest::TempDir;

namespace {

// Every sample holds the same value, which is enough here: the tests compare files and names, not
// sound.
table makeTable(std::size_t frames, float value) {
    table t;
    t.Frames.resize(frames);
    for (auto& f : t.Frames) f.fill(value);
    return t;
}

// The names of the three lists, "|" between the lists.
std::string namesOf(const listSet& lists) {
    std::string out;
    // The separator is written for empty lists too, so the text shows which list a name is in:
    // "saw,pad|bell|" has an empty third list.
    for (std::size_t l = 0; l < lists.size(); ++l) {
        if (l) out += "|";
        bool first = true;
        // Slots without an entry are passed over and leave no mark, so the text doesn't tell where
        // in its list an entry stands.
        for (const auto& e : lists[l])
            if (e) {
                out += (first ? "" : ",") + e->Name;
                first = false;
            }
    }
    return out;
}

std::string namesOf(const library& lib) { return namesOf(lib.snapshot().Lists); }

// A library whose lists hold the names given, "|" between the lists.
std::unique_ptr<library> libraryOf(const fs::path& dir, const std::string& lists, std::size_t frames = 1) {
    auto lib = openLibrary(dir);
    int list = 0;
    std::string name;
    // Adds the name collected so far to the current list and clears it. With no name waiting it
    // does nothing, which lets "||" stand for three empty lists. The length of the name sets the
    // sample value: "saw" gives 0.3 and "bell" 0.4.
    auto addNamed = [&] {
        if (name.empty()) return;
        auto e = lib->add(list, name + ".wav", writeWav(makeTable(frames, 0.1f * float(name.size()))));
        EXPECT_TRUE(e) << e.error().message;
        name.clear();
    };
    for (char c : lists) {
        // The waiting name is added before the list number goes up. In "pad|bell" the other order
        // would put pad into the second list.
        if (c == ',' || c == '|') addNamed();
        if (c == '|') ++list;
        else if (c != ',') name += c;
    }
    // The last name may have no separator after it, so it is still waiting when the loop ends.
    addNamed();
    return lib;
}

// Gives the names of files and folders alike, hidden ones too. A folder that is missing or can't
// be read gives an empty set instead of an exception.
std::set<std::string> filesIn(const fs::path& dir) {
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        out.insert(it->path().filename().string());
    return out;
}

// Success gives an empty text, so one comparison checks both that a call was refused and with
// which words.
std::string message(const Status& st) { return st ? "" : st.error().message; }
template <class T>
std::string message(const Result<T>& r) {
    return r ? "" : r.error().message;
}

// Every table the set's description names is there and reads as a table.
void expectWhole(const fs::path& set) {
    // The ASSERTs leave only this function, not the test that called it; the caller goes on, but
    // the test is still marked as failed.
    auto bytes = readFileUpTo(set / "set.json", libraryJsonMax);
    ASSERT_TRUE(bytes) << set;
    std::string problem;
    auto s = decodeLibrary(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), &problem);
    EXPECT_EQ(problem, "") << set;
    for (const auto& l : s.Lists)
        for (const auto& e : l)
            if (e) {
                // Table files are named by the entry's id, not by its name. The read stops at 64
                // MiB.
                auto t = readFileUpTo(set / "tables" / (e->ID + ".wav"), 64 << 20);
                ASSERT_TRUE(t) << set << " lacks " << e->Name;
                EXPECT_TRUE(readWav(*t)) << set << ": " << e->Name;
            }
}

}  // namespace

TEST(SetName, FollowsTheWavetableRulesAndStaysInsideTheSetsFolder) {
    struct Case {
        std::string typed;
        std::string name;  // empty: refused with `why`
        std::string why;
    };
    const std::string forty(40, 'x');
    const std::vector<Case> cases = {
        {"Live", "Live", ""},
        {"  Bank   A \xFF B  ", "Bank A B", ""},
        {"Über Pad", "Über Pad", ""},
        {forty + "yz", forty, ""},
        {std::string(39, 'x') + " yz", std::string(39, 'x'), ""},
        {"Before 127.0.0.1 20261216T124705Z", "Before 127.0.0.1 20261216T124705Z", ""},
        {"", "", "a set needs a name"},
        {" \xFF  ", "", "a set needs a name"},
        {"a/b", "", "a set's name can't hold / \\ : * ? \" < > or |"},
        {"..\\up", "", "a set's name can't hold / \\ : * ? \" < > or |"},
        {"E:", "", "a set's name can't hold / \\ : * ? \" < > or |"},
        {"why?", "", "a set's name can't hold / \\ : * ? \" < > or |"},
        {"..", "", "a set's name can't start or end with a dot"},
        {".", "", "a set's name can't start or end with a dot"},
        {".hidden", "", "a set's name can't start or end with a dot"},
        {"ends.", "", "a set's name can't start or end with a dot"},
        {"tab\there", "", "a set's name can't hold control characters"},
        {"line\nfeed", "", "a set's name can't hold control characters"},
        {"esc\x1b[0m", "", "a set's name can't hold control characters"},
        {"c1\xC2\x85", "", "a set's name can't hold control characters"},
    };
    for (const auto& c : cases) {
        auto n = setName(c.typed);
        // An empty expected name marks a refusal; here the message is compared as well, so a name
        // refused by the wrong rule is noticed.
        if (c.name.empty()) {
            ASSERT_FALSE(n) << c.typed << " gave " << *n;
            EXPECT_EQ(n.error().message, c.why) << c.typed;
        } else {
            ASSERT_TRUE(n) << c.typed << ": " << n.error().message;
            EXPECT_EQ(*n, c.name);
        }
    }
}

TEST(Sets, SaveListLoadAndDelete) {
    TempDir tmp;
    auto lib = libraryOf(tmp.path(), "saw,pad|bell|");
    // Taken before any change, so the loaded lists can be compared entry by entry, ids included.
    const auto kept = lib->snapshot().Lists;
    // Whole seconds, as in the saved time, so a save within the same second still passes the check
    // for not being earlier.
    const std::int64_t before = std::time(nullptr);
    auto saved = lib->saveSet("  Live   Set ");
    ASSERT_TRUE(saved) << message(saved);
    EXPECT_EQ(saved->Name, "Live Set");
    EXPECT_EQ(saved->Count, 3);
    EXPECT_TRUE(fs::is_directory(tmp / "sets" / "Live Set" / "tables"));
    // Cleared here so that the unwritten state seen after loading can only come from the edits and
    // the load that follow.
    lib->setDirty(false);

    // Saving changes nothing of the library.
    const std::string json = zbtest::readText(tmp / "library.json");
    ASSERT_TRUE(lib->saveSet("Other"));
    EXPECT_EQ(zbtest::readText(tmp / "library.json"), json);

    auto all = lib->sets();
    ASSERT_TRUE(all) << message(all);
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ((*all)[0].Name, "Live Set");
    EXPECT_EQ((*all)[0].Count, 3);
    EXPECT_EQ((*all)[0].Problem, "");
    EXPECT_GE((*all)[0].Saved, before);
    EXPECT_LE((*all)[0].Saved, std::int64_t(std::time(nullptr)));
    EXPECT_EQ((*all)[1].Name, "Other");

    // Other lists in their place; the set's tables outlive the sweep of
    // the ones no list names any more.
    ASSERT_TRUE(lib->remove(0, 0));
    // The entry behind a removed one moves up, so removing slot 0 twice takes saw and then pad.
    ASSERT_TRUE(lib->remove(0, 0));
    ASSERT_TRUE(lib->add(2, "new.wav", writeWav(makeTable(2, 0.5f))));
    // Only bell and new are still named by a list. The files of saw and pad are gone from the
    // library's folder, so loading has to bring them back from the set.
    EXPECT_EQ(filesIn(tmp / "tables").size(), 2u);
    // Kept to show that a load moves the change counter on, as other edits do.
    const auto changes = lib->changes();
    auto loaded = lib->loadSet("Live Set");
    ASSERT_TRUE(loaded) << message(loaded);
    EXPECT_EQ(loaded->Count, 3);
    auto s = lib->snapshot();
    EXPECT_EQ(s.Lists, kept) << "the same entries, ids and all";
    EXPECT_TRUE(s.Dirty) << "unwritten, as after any edit";
    EXPECT_GT(lib->changes(), changes);
    for (const auto& l : s.Lists)
        for (const auto& e : l) {
            if (e) {
                EXPECT_TRUE(lib->table(*e)) << e->Name;
            }
        }
    // The set stays as it was after loading.
    expectWhole(tmp / "sets" / "Live Set");
    // Another process sees the same.
    EXPECT_EQ(namesOf(*openLibrary(tmp.path())), "saw,pad|bell|");

    EXPECT_EQ(message(lib->saveSet("Live Set")), "there is already a set named Live Set");
    EXPECT_EQ(message(lib->loadSet("Gone")), "there is no set named Gone");
    EXPECT_EQ(message(lib->deleteSet("Gone")), "there is no set named Gone");
    // Loading and deleting apply the same name rules as saving, so a path such as "../sets" is
    // refused as a name and is not looked up as a folder.
    EXPECT_EQ(message(lib->loadSet("../sets")), "a set's name can't hold / \\ : * ? \" < > or |");
    EXPECT_EQ(message(lib->deleteSet("..")), "a set's name can't start or end with a dot");
    EXPECT_TRUE(fs::is_directory(tmp / "sets" / "Live Set"));

    // The name is cleaned before the lookup, so the blank in front still finds the set.
    ASSERT_TRUE(lib->deleteSet(" Live Set"));
    // This listing includes hidden names, so it also shows that deleting left nothing behind under
    // another name.
    EXPECT_EQ(filesIn(tmp / "sets"), std::set<std::string>{"Other"});
    EXPECT_EQ(namesOf(*lib), "saw,pad|bell|") << "the lists stay";
    all = lib->sets();
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 1u);
}

TEST(Sets, NoSetsFolderListsNone) {
    TempDir tmp;
    auto lib = openLibrary(tmp.path());
    auto all = lib->sets();
    // A missing folder is no error: the call succeeds with an empty list.
    ASSERT_TRUE(all) << message(all);
    EXPECT_TRUE(all->empty());
    // An empty library makes an empty set, and loads it.
    ASSERT_TRUE(lib->saveSet("Nothing"));
    auto loaded = lib->loadSet("Nothing");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->Count, 0);
}

// On one file system a set's table is the library's own file under a
// second name; across file systems it is a copy, and loading copies back.
TEST(Sets, TablesAreHardLinkedWhereTheyCanBeAndCopiedOtherwise) {
    TempDir tmp;
    auto lib = libraryOf(tmp.path(), "saw|pad|");
    ASSERT_TRUE(lib->saveSet("Linked"));
    const auto s = lib->snapshot();
    const std::string id = s.Lists[0][0]->ID;
    // The same volume and file number under two paths mean a hard link. A copy would have a file
    // number of its own.
    const fileMark own = markOfFile(lib->tablePath(id)), inSet = markOfFile(tmp / "sets" / "Linked" / "tables" / (id + ".wav"));
    ASSERT_TRUE(own.present && inSet.present);
    EXPECT_EQ(own.volume, inSet.volume);
    EXPECT_EQ(own.file, inSet.file) << "one file under two names";

    // The sets folder moved onto another file system, behind a link.
    std::error_code ec;
    const fs::path shm = "/dev/shm";
    // /dev/shm is usually a file system in memory. If the temporary folder is on it too, nothing
    // would cross a border, so the copy case is skipped; the checks for hard links have already
    // run.
    if (!fs::is_directory(shm, ec) || markOfFile(shm).volume == markOfFile(tmp.path()).volume)
        GTEST_SKIP() << "no second file system (/dev/shm) beside " << tmp.path() << " for the copy case";
    // The process id keeps test runs going on at the same time out of each other's folder.
    const fs::path other = shm / fmt::format("zb-sets-{}", ::getpid());
    fs::create_directories(other);
    // Removes the folder outside TempDir even when an ASSERT returns early. It uses the form with
    // an error code because a destructor must not throw.
    struct removeAfter {
        fs::path p;
        ~removeAfter() {
            std::error_code e;
            fs::remove_all(p, e);
        }
    } cleanup{other};
    // A rename can't cross file systems, so the sets are copied and the originals removed. The
    // library still uses the same path and reaches them through the link.
    fs::copy(tmp / "sets", other / "sets", fs::copy_options::recursive);
    fs::remove_all(tmp / "sets");
    fs::create_directory_symlink(other / "sets", tmp / "sets");

    ASSERT_TRUE(lib->saveSet("Copied"));
    const fs::path copy = other / "sets" / "Copied" / "tables" / (id + ".wav");
    const fileMark copied = markOfFile(copy);
    ASSERT_TRUE(copied.present);
    EXPECT_NE(copied.volume, own.volume);
    // With no link possible between two volumes, the content has to be the same byte for byte.
    EXPECT_EQ(zbtest::readBytes(copy), zbtest::readBytes(lib->tablePath(id)));
    expectWhole(other / "sets" / "Copied");
    // The earlier set moved along, whole.
    expectWhole(other / "sets" / "Linked");

    // Emptied lists sweep the library's tables; loading brings copies back.
    ASSERT_TRUE(lib->remove(0, 0));
    ASSERT_TRUE(lib->remove(1, 0));
    // The tables must really be gone from the library, or the load below would have nothing to
    // copy back.
    EXPECT_TRUE(filesIn(tmp / "tables").empty());
    ASSERT_TRUE(lib->loadSet("Copied"));
    EXPECT_EQ(namesOf(*lib), "saw|pad|");
    const fileMark back = markOfFile(lib->tablePath(id));
    ASSERT_TRUE(back.present);
    // The restored file lies on the library's own volume, so it is a real copy and doesn't depend
    // on the set.
    EXPECT_EQ(back.volume, own.volume);
    auto t = lib->table(*lib->snapshot().Lists[0][0]);
    ASSERT_TRUE(t) << message(t);
}

// A set that is not whole is never loaded in part: the library stays as
// it was, with no table file of the set left behind.
TEST(Sets, ADamagedSetIsRefusedAndChangesNothing) {
    TempDir tmp;
    auto lib = libraryOf(tmp.path(), "saw,pad||");
    ASSERT_TRUE(lib->saveSet("Whole"));
    ASSERT_TRUE(lib->saveSet("Broken"));
    ASSERT_TRUE(lib->saveSet("Short"));
    ASSERT_TRUE(lib->remove(0, 0));
    ASSERT_TRUE(lib->remove(0, 0));
    ASSERT_TRUE(lib->add(1, "mine.wav", writeWav(makeTable(1, 0.3f))));
    // Recorded after the last edit, so a difference after a refused load comes from that load.
    const std::string json = zbtest::readText(tmp / "library.json");
    const auto tables = filesIn(tmp / "tables");

    // The text breaks off inside an object, which makes the description unreadable as JSON while
    // the tables of the set are all still there.
    zbtest::writeText(tmp / "sets" / "Broken" / "set.json", "{\"lists\": [[{\"id\": ");
    const auto shortIds = filesIn(tmp / "sets" / "Short" / "tables");
    // Only one of the two tables is removed. A load may have brought in the other before it
    // notices, and the check of the tables folder below shows that it leaves none behind.
    fs::remove(tmp / "sets" / "Short" / "tables" / *shortIds.rbegin());

    struct Case {
        const char* name;
        const char* why;
    };
    for (const Case& c : {Case{"Broken", "the set Broken is damaged (it is not valid JSON)"},
                          Case{"Short", "the set Short lacks its copy of "}}) {
        auto r = lib->loadSet(c.name);
        ASSERT_FALSE(r) << c.name;
        // Only the start is compared, as the order of the ids decides which table was removed and
        // so how the message goes on.
        EXPECT_TRUE(r.error().message.starts_with(c.why)) << r.error().message;
        EXPECT_EQ(zbtest::readText(tmp / "library.json"), json) << c.name;
        EXPECT_EQ(filesIn(tmp / "tables"), tables) << c.name;
        EXPECT_EQ(namesOf(*lib), "|mine|");
    }
    auto all = lib->sets();
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 3u);
    // Sets are listed by name: Broken, Short, Whole. A damaged one stays in the list with its
    // reason, and the last has none.
    EXPECT_EQ((*all)[0].Name, "Broken");
    EXPECT_EQ((*all)[0].Problem, "it is not valid JSON");
    EXPECT_EQ((*all)[2].Problem, "");
    // The refusals leave the library in working order, and the set that is whole still loads.
    ASSERT_TRUE(lib->loadSet("Whole"));
    EXPECT_EQ(namesOf(*lib), "saw,pad||");
}

// A load killed while it copied a table back leaves that copy short and
// unlisted; the next load, before any sweep took it, copies it again.
TEST(Sets, ALoadTakesNoTableThatAKilledLoadCutShort) {
    TempDir tmp;
    auto lib = libraryOf(tmp.path(), "saw||", 8);
    ASSERT_TRUE(lib->saveSet("Kept"));
    const std::string id = lib->snapshot().Lists[0][0]->ID;
    const auto whole = zbtest::readBytes(lib->tablePath(id));
    ASSERT_TRUE(lib->remove(0, 0));
    // The removal has to take the file away first, so that the short one written next is the only
    // file under this id.
    ASSERT_FALSE(fs::exists(lib->tablePath(id)));
    // Eight frames make the file far longer than 1000 bytes, so this is a cut copy under the right
    // name. A load that only asked whether the file exists would keep it.
    zbtest::writeBytes(lib->tablePath(id), std::vector<std::uint8_t>(whole.begin(), whole.begin() + 1000));

    ASSERT_TRUE(lib->loadSet("Kept"));
    EXPECT_EQ(zbtest::readBytes(lib->tablePath(id)), whole);
    auto t = lib->table(*lib->snapshot().Lists[0][0]);
    EXPECT_TRUE(t) << message(t);
}

// Connecting replaces the lists; unwritten ones are kept as a set first,
// under the name given or, when that is taken, the next free number.
TEST(Sets, ADeviceImportKeepsUnwrittenListsAsASet) {
    TempDir tmp;
    auto lib = libraryOf(tmp.path(), "mine||");
    // The first round finds the name free. The second finds it taken by the set of the first and
    // gets " 2" added.
    for (int round = 1; round <= 2; ++round) {
        // Only unwritten lists are kept as a set. In round 1 they are unwritten from the add, in
        // round 2 from the load at the end of round 1.
        ASSERT_TRUE(lib->snapshot().Dirty);
        auto in = deviceImport::begin(*lib);
        ASSERT_TRUE(in);
        ASSERT_TRUE(in->add(devTable{0, 0, "from mpc", makeTable(1, 0.2f)}));
        std::string kept;
        ASSERT_TRUE(in->finish("Before 127.0.0.1 20261216T124705Z", &kept));
        EXPECT_EQ(kept, round == 1 ? "Before 127.0.0.1 20261216T124705Z" : "Before 127.0.0.1 20261216T124705Z 2");
        EXPECT_EQ(namesOf(*lib), "from mpc||");
        expectWhole(tmp / "sets" / kept);
        // Puts the user's lists back, which shows that the kept set can be used and gives the next
        // round the same start.
        ASSERT_TRUE(lib->loadSet(kept));
        EXPECT_EQ(namesOf(*lib), "mine||");
    }
    // Lists with nothing unwritten are not kept.
    lib->setDirty(false);
    auto in = deviceImport::begin(*lib);
    ASSERT_TRUE(in);
    std::string kept;
    ASSERT_TRUE(in->finish("Clean", &kept));
    // An empty name tells the caller that no set was made.
    EXPECT_EQ(kept, "");
    EXPECT_FALSE(fs::exists(tmp / "sets" / "Clean"));

    // A set that can't be kept stops the replacement.
    ASSERT_TRUE(lib->add(0, "again.wav", writeWav(makeTable(1, 0.4f))));
    // With a plain file in its place the sets folder can't be made, so keeping the lists must
    // fail.
    fs::rename(tmp / "sets", tmp / "kept");
    zbtest::writeText(tmp / "sets", "a file where the sets folder belongs");
    auto refused = deviceImport::begin(*lib);
    ASSERT_TRUE(refused);
    ASSERT_TRUE(refused->add(devTable{0, 0, "from mpc", makeTable(1, 0.2f)}));
    auto st = refused->finish("Refused", &kept);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message.starts_with("can't keep the unwritten changes as a set: ")) << st.error().message;
    // The lists are kept before they are replaced, so the failure leaves them in place and still
    // marked as unwritten.
    EXPECT_EQ(namesOf(*lib), "again||");
    EXPECT_TRUE(lib->snapshot().Dirty);
}

// A save killed at any moment leaves no set that is not whole: what it
// left is hidden from the listing and swept by the next save, unless its
// process still runs.
TEST(Sets, AKilledSaveLeavesNoHalfSet) {
    TempDir tmp;
    // Big tables copied across file systems make each save long enough
    // for the kill to land inside one, most of the time.
    auto lib = libraryOf(tmp.path(), "a,b,c,d,e,f,g,h,i,j|k,l,m,n,o,p,q,r,s,t|u,v,w,x,y,z", 128);
    // Stays empty when there is no second file system. The test then runs on the one it has, with
    // shorter saves.
    fs::path other;
    std::error_code ec;
    if (fs::is_directory("/dev/shm", ec) && markOfFile("/dev/shm").volume != markOfFile(tmp.path()).volume) {
        other = fs::path("/dev/shm") / fmt::format("zb-killed-{}", ::getpid());
        fs::create_directories(other / "sets");
        fs::create_directory_symlink(other / "sets", tmp / "sets");
    }
    struct removeAfter {
        fs::path p;
        ~removeAfter() {
            std::error_code e;
            // Without a second file system there is no folder to remove.
            if (!p.empty()) fs::remove_all(p, e);
        }
    } cleanup{other};

    for (int round = 0; round < 3; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // A library of its own, as another process has.
            auto mine = openLibrary(tmp.path());
            // The child never leaves this loop by itself. A failed save ends it with _exit, which
            // runs no destructors, so the child can't remove the temporary folders its parent
            // still uses.
            for (int n = 0;; ++n)
                if (!mine->saveSet(fmt::format("r{} {}", round, n))) _exit(3);
        }
        // Killed once it has kept two sets and is busy with the third.
        zbtest::ChildDeadline deadline(child, "the saving process to keep two sets");
        // Numbers start at 0, so this is the second set of the round. Once it exists the child has
        // finished "r0 0" and "r0 1" and has gone on to "r0 2".
        const fs::path third = tmp / "sets" / fmt::format("r{} {}", round, 1);
        while (!fs::exists(third)) {
            ASSERT_FALSE(deadline.killedIfHung()) << "waited for " << third;
            int status = 0;
            // With WNOHANG a result of 0 means the child still runs. Anything else would mean that
            // a save failed, and waiting on would be useless.
            ASSERT_EQ(waitpid(child, &status, WNOHANG), 0) << "the saving process ended early";
            std::this_thread::yield();
        }
        ::kill(child, SIGKILL);
        int status = 0;
        // Waits until the killed child is really gone, so nothing is still being written when the
        // sets are checked.
        waitpid(child, &status, 0);

        auto all = lib->sets();
        ASSERT_TRUE(all) << message(all);
        for (const auto& s : *all) {
            EXPECT_EQ(s.Problem, "") << s.Name;
            // The lists hold 10, 10 and 6 names, so a listed set with fewer than 26 was saved in
            // part.
            EXPECT_EQ(s.Count, 26) << s.Name;
            expectWhole(tmp / "sets" / s.Name);
        }
        // Each round starts with no listed sets, so its checks concern only what its own child
        // saved.
        for (const auto& s : *all) ASSERT_TRUE(lib->deleteSet(s.Name)) << s.Name;
    }
    EXPECT_TRUE(lib->sets()->empty());

    // What a killed save leaves: swept when its process is gone, kept
    // while it may still be saving.
    const fs::path gone = tmp / "sets" / fmt::format(".Half.{}.tmp", zbtest::endedPid());
    // The parent of the test is a process other than this one that is still running, so its folder
    // must be left alone.
    const fs::path live = tmp / "sets" / fmt::format(".Busy.{}.tmp", getppid());
    fs::create_directories(gone / "tables");
    fs::create_directories(live / "tables");
    zbtest::writeText(gone / "tables" / "0123456789abcdef.wav", "half a table");
    EXPECT_TRUE(lib->sets()->empty()) << "hidden from the listing";
    EXPECT_EQ(message(lib->loadSet("Half")), "there is no set named Half");
    // Saving is what starts the sweep; the listing and the refused load before it only pass over
    // the leftovers.
    ASSERT_TRUE(lib->saveSet("Next"));
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_TRUE(fs::exists(live));
    fs::remove_all(live);
}

// Two processes at once on one library: each load is whole and each saved
// set is the lists from before or after it, never a mix; of two saves
// under one name exactly one wins.
TEST(Sets, TwoProcessesSaveAndLoadAtOnce) {
    TempDir tmp;
    {
        auto lib = libraryOf(tmp.path(), "one,two|three|");
        ASSERT_TRUE(lib->saveSet("First"));
        // Empties the lists of the first set, so the two sets share no name and a mix of them
        // would show.
        ASSERT_TRUE(lib->remove(0, 0));
        ASSERT_TRUE(lib->remove(0, 0));
        ASSERT_TRUE(lib->remove(1, 0));
        ASSERT_TRUE(lib->add(2, "four.wav", writeWav(makeTable(1, 0.4f))));
        ASSERT_TRUE(lib->add(2, "five.wav", writeWav(makeTable(1, 0.5f))));
        ASSERT_TRUE(lib->saveSet("Second"));
    }
    // The programs started below find this library through the environment, not through an
    // argument.
    const std::map<std::string, std::string> env{{"ZOLT_BORVA_WM_DIR", tmp.path().string()}};
    for (int round = 0; round < 4; ++round) {
        // Round 0 starts from the lists of Second and loads First, and each later round loads the
        // set the one before it didn't. So every load really changes the lists while the saves
        // read them.
        const std::string from = round % 2 ? "Second" : "First";
        const std::string saved = fmt::format("Saved {}", round);
        zbtest::RunResult loading, saving, same;
        // Each thread waits for one program and writes its own result, so the three programs run
        // side by side and the results are read only after the joins.
        std::thread a([&] { loading = zbtest::runExe({"--load-set", from}, env); });
        std::thread b([&] { saving = zbtest::runExe({"--save-set", saved}, env); });
        std::thread c([&] { same = zbtest::runExe({"--save-set", saved}, env); });
        a.join();
        b.join();
        c.join();
        EXPECT_EQ(loading.status, 0) << loading.err;
        // A save that wins ends with 0 and a refused one with 1, so the sum is 1 only if exactly
        // one succeeded.
        EXPECT_EQ(saving.status + same.status, 1) << "one save wins: " << saving.err << same.err;
        // The winner prints no error, so the two texts joined are the loser's one sentence,
        // whichever it was.
        EXPECT_EQ(saving.err + same.err, "There is already a set named " + saved + ".\n");
        auto lib = openLibrary(tmp.path());
        const std::string want = from == "First" ? "one,two|three|" : "||four,five";
        // Saving leaves the lists alone, so the load alone decides what they hold now.
        EXPECT_EQ(namesOf(*lib), want);
        auto all = lib->sets();
        ASSERT_TRUE(all);
        std::string kept;
        for (const auto& s : *all)
            if (s.Name == saved) kept = s.Name;
        ASSERT_EQ(kept, saved);
        expectWhole(tmp / "sets" / saved);
        // What was saved is one of the two states, whole.
        ASSERT_TRUE(lib->loadSet(saved));
        const std::string got = namesOf(*lib);
        // Both states are right, as the save may have read the lists before or after the load.
        EXPECT_TRUE(got == "one,two|three|" || got == "||four,five") << got;
        // Goes back to this round's lists, so the next round's load of the other set is a change
        // again.
        ASSERT_TRUE(lib->loadSet(from));
    }
}

// The console's commands on a real library folder, with their texts and
// exit statuses.
TEST(SetCommands, SaveListLoadAndDeleteFromTheConsole) {
    TempDir tmp;
    // The library folder doesn't exist yet; the first command has to make it. The wave file lies
    // outside it.
    const std::map<std::string, std::string> env{{"ZOLT_BORVA_WM_DIR", (tmp / "lib").string()}};
    auto wav = tmp / "Saw Wave.wav";
    zbtest::writeBytes(wav, writeWav(makeTable(2, 0.3f)));
    // The console counts lists from 1, so "1" is list 0 of the library, as the names checked
    // further down show.
    ASSERT_EQ(zbtest::runExe({"--add", "1", wav.string()}, env).status, 0);

    auto r = zbtest::runExe({"--sets"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "") << "no sets yet, no lines";

    r = zbtest::runExe({"--save-set", " My  Bank "}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "saved the set My Bank (1 wavetable)\n");
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(zbtest::runExe({"--add", "2", wav.string()}, env).status, 0);
    r = zbtest::runExe({"--save-set", "Two"}, env);
    EXPECT_EQ(r.out, "saved the set Two (2 wavetables)\n");

    r = zbtest::runExe({"--sets"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    // Times differ from run to run, so only their form is checked. The match covers the whole
    // output, so an additional line would fail it.
    const std::regex lines(
        "My Bank  [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2} UTC  1 wavetable\n"
        "Two  [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2} UTC  2 wavetables\n");
    EXPECT_TRUE(std::regex_match(r.out, lines)) << r.out;

    r = zbtest::runExe({"--load-set", "My Bank"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "loaded the set My Bank (1 wavetable): write it to your MPC to use it\n");
    // Opened only now, to read from disk what the commands left there, including the mark that the
    // lists are unwritten.
    auto lib = openLibrary(tmp / "lib");
    EXPECT_EQ(namesOf(*lib), "Saw Wave||");
    EXPECT_TRUE(lib->snapshot().Dirty);

    r = zbtest::runExe({"--delete-set", "Two"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "deleted the set Two\n");
    EXPECT_EQ(filesIn(tmp / "lib" / "sets"), std::set<std::string>{"My Bank"});

    // A damaged set is listed, saying why.
    zbtest::writeText(tmp / "lib" / "sets" / "My Bank" / "set.json", "[]");
    r = zbtest::runExe({"--sets"}, env);
    EXPECT_EQ(r.out, "My Bank  -  damaged (it is not a JSON object)\n");
}

TEST(SetCommands, RefusalsInSentenceFormWithStatusOne) {
    TempDir tmp;
    const std::map<std::string, std::string> env{{"ZOLT_BORVA_WM_DIR", (tmp / "lib").string()}};
    ASSERT_EQ(zbtest::runExe({"--save-set", "Taken"}, env).status, 0);
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // These are the library's own messages with a capital letter in front and a full stop behind.
    // Each case has two arguments, which the failure text below relies on.
    const std::vector<Case> cases = {
        {{"--save-set", "Taken"}, "There is already a set named Taken.\n"},
        {{"--save-set", "  "}, "A set needs a name.\n"},
        {{"--save-set", "../up"}, "A set's name can't hold / \\ : * ? \" < > or |.\n"},
        {{"--save-set", "a\x1b[2Jb"}, "A set's name can't hold control characters.\n"},
        {{"--load-set", "Missing"}, "There is no set named Missing.\n"},
        {{"--load-set", ".."}, "A set's name can't start or end with a dot.\n"},
        {{"--delete-set", "Missing"}, "There is no set named Missing.\n"},
        {{"--delete-set", ""}, "A set needs a name.\n"},
    };
    for (const auto& c : cases) {
        auto r = zbtest::runExe(c.args, env);
        EXPECT_EQ(r.status, 1) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    // A wrong number of arguments gives status 2, which sets it apart from a well-formed command
    // that is refused with status 1.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--sets", "extra"}, {"--save-set"}, {"--load-set", "a", "b"}, {"--delete-set"}})
        EXPECT_EQ(zbtest::runExe(args, env).status, 2) << args[0];
    // None of the refused commands made or removed a set.
    EXPECT_EQ(filesIn(tmp / "lib" / "sets"), std::set<std::string>{"Taken"});
}
