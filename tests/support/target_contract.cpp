// SPDX-License-Identifier: GPL-3.0-or-later
#include "target_contract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <random>

#include "common/bytes.h"
#include "common/crypto.h"

namespace zbtest {

namespace {

using zb::Bytes;

// Holds the cases that an implementation of zb::target must pass, whatever it writes to. A case
// acts through u.t and checks the outcome through the hooks of targetUnderTest, such as real, list
// and identity, so a target is not judged by its own reads alone. Names are relative to the plugin
// folder, and "../" reaches the folders beside it. runTargetContract makes a new targetUnderTest
// for each case, runs it and closes the target, while onLocalFolder supplies hooks for a folder on
// this machine.
Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Every byte value, zeros among them, then pseudo-random bytes: content
// that is no text and long enough to need more than one read or pipe buffer.
Bytes binary(std::size_t size) {
    Bytes b(size);
    // The fixed seed gives the same bytes on each call, so a case can build its expected content
    // anew instead of keeping it. A shorter result is also a prefix of a longer one: binary(1000)
    // is binary(1001) without its last byte.
    std::mt19937 rng(7);
    for (std::size_t i = 0; i < size; ++i) b[i] = i < 512 ? std::uint8_t(i) : std::uint8_t(rng());
    return b;
}

// Finds what a write through a temporary file would leave behind. It takes the bare names that
// u.list gives for one folder, so subfolders need a listing of their own.
bool hasTmp(const std::vector<std::string>& names) {
    return std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.ends_with(".tmp"); });
}

// Once resolved lexically, all of these are ../../escape.txt, one level above the folder that
// holds the plugin folder. For example, "Plugin Skins/../../../escape.txt" goes down one and up
// three, which is up two. That is why refusesEscape can look at a single path for all of them.
const std::vector<std::string> escaping = {
    "../../escape.txt",
    "../Wavetables/../../escape.txt",
    "Plugin Skins/../../../escape.txt",
    "./../.././escape.txt",
};

// The sizes go over the same file one after another. At size 0 the file must exist and be empty,
// since real would give nullopt for a missing one. Checking both read and real keeps a fault in
// write from being hidden by a matching one in read.
void roundTrip(targetUnderTest& u) {
    for (std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(512), std::size_t(3) << 20}) {
        SCOPED_TRACE(size);
        Bytes content = binary(size);
        ASSERT_TRUE(u.t->write("Plugin Skins/blob.bin", content));
        auto back = u.t->read("Plugin Skins/blob.bin");
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(*back, content);
        EXPECT_EQ(u.real("Plugin Skins/blob.bin"), std::optional<Bytes>(content));
    }
}

void makesMissingFolders(targetUnderTest& u) {
    Bytes content = binary(9000);
    auto st = u.t->write("../ZOLT Wavetables/U1-01.wav", content);
    ASSERT_TRUE(st) << st.error().message;
    EXPECT_EQ(u.real("../ZOLT Wavetables/U1-01.wav"), std::optional<Bytes>(content));
    // The exact listing also shows that the write left no temporary file beside the new one.
    EXPECT_EQ(u.list("../ZOLT Wavetables"), std::vector<std::string>{"U1-01.wav"});

    ASSERT_TRUE(u.t->write("../ZOLT Wavetables/Pictures/deep/er/x.png", bytesOf("x")));
    EXPECT_EQ(u.real("../ZOLT Wavetables/Pictures/deep/er/x.png"), std::optional<Bytes>(bytesOf("x")));
}

void replacesWhole(targetUnderTest& u) {
    u.put("../ZOLT Wavetables/names.txt", bytesOf("U1-01\tA much longer old name\nU1-02\tAnother\n"));
    // The new text is shorter than the old, so a write that did not cut the file off would leave
    // the old tail and fail the comparison.
    ASSERT_TRUE(u.t->write("../ZOLT Wavetables/names.txt", bytesOf("U1-01\tNew\n")));
    EXPECT_EQ(u.real("../ZOLT Wavetables/names.txt"), std::optional<Bytes>(bytesOf("U1-01\tNew\n")));
    // Empty content means an empty file, not a removal: real must give empty bytes here, not
    // nullopt.
    ASSERT_TRUE(u.t->write("../ZOLT Wavetables/names.txt", {}));
    EXPECT_EQ(u.real("../ZOLT Wavetables/names.txt"), std::optional<Bytes>(Bytes{}));
    EXPECT_FALSE(hasTmp(u.list("../ZOLT Wavetables")));
}

void readMissing(targetUnderTest& u) {
    // Nothing is put in place first, so the factory must hand out a plugin folder without a
    // user_slots.json.
    auto r = u.t->read("Plugin Skins/user_slots.json");
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().message.empty());
}

void removes(targetUnderTest& u) {
    u.put("../ZOLT Wavetables/U2-03.wav", bytesOf("wav"));
    ASSERT_TRUE(u.t->remove("../ZOLT Wavetables/U2-03.wav"));
    EXPECT_EQ(u.real("../ZOLT Wavetables/U2-03.wav"), std::nullopt);
    // Removing is idempotent: the file being gone already counts as success, and so does a parent
    // folder that was never there, as in the last line.
    EXPECT_TRUE(u.t->remove("../ZOLT Wavetables/U2-03.wav"));
    EXPECT_TRUE(u.t->remove("../ZOLT Wavetables/U2-03.wav"));
    EXPECT_TRUE(u.t->remove("../Nowhere/U3-10.wav"));
}

void copies(targetUnderTest& u) {
    Bytes empty = binary(4000);
    u.put("Plugin Skins/user_wt_empty.png", empty);
    // The destination starts at 70000 bytes against the source's 4000, so bytes left over from the
    // old file would show. The second copy below covers a destination that does not exist yet.
    u.put("Plugin Skins/user_wt_U1-01.png", binary(70000));
    auto st = u.t->copyFile("Plugin Skins/user_wt_empty.png", "Plugin Skins/user_wt_U1-01.png");
    ASSERT_TRUE(st) << st.error().message;
    EXPECT_EQ(u.real("Plugin Skins/user_wt_U1-01.png"), std::optional<Bytes>(empty));
    EXPECT_EQ(u.real("Plugin Skins/user_wt_empty.png"), std::optional<Bytes>(empty));
    ASSERT_TRUE(u.t->copyFile("Plugin Skins/user_wt_empty.png", "Plugin Skins/user_wt_U1-02.png"));
    EXPECT_EQ(u.real("Plugin Skins/user_wt_U1-02.png"), std::optional<Bytes>(empty));
    EXPECT_FALSE(hasTmp(u.list("Plugin Skins")));
}

void copyMissingSource(targetUnderTest& u) {
    u.put("Plugin Skins/keep.png", bytesOf("keep"));
    auto before = u.list("Plugin Skins");
    auto st = u.t->copyFile("Plugin Skins/user_name_empty_on.png", "Plugin Skins/user_name_U1-01_on.png");
    ASSERT_FALSE(st);
    EXPECT_FALSE(st.error().message.empty());
    // Comparing the whole listing catches an empty destination as well as a leftover temporary
    // file, either of which a copy could create before it finds that the source is missing.
    EXPECT_EQ(u.list("Plugin Skins"), before);
}

void readsBesideBase(targetUnderTest& u) {
    u.put("../ZOLT Wavetables/stamp.txt", bytesOf("0123456789abcdef"));
    auto r = u.t->read("../ZOLT Wavetables/stamp.txt");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, bytesOf("0123456789abcdef"));
}

void lexical(targetUnderTest& u) {
    // "nowhere" does not exist: only a lexical resolution can get past it.
    ASSERT_TRUE(u.t->write("nowhere/../Plugin Skins/./a.png", bytesOf("a")));
    EXPECT_EQ(u.real("Plugin Skins/a.png"), std::optional<Bytes>(bytesOf("a")));
    ASSERT_TRUE(u.t->write("Plugin Skins//b.png", bytesOf("b")));
    EXPECT_EQ(u.real("Plugin Skins/b.png"), std::optional<Bytes>(bytesOf("b")));
    // A rooted name still lies under the base.
    ASSERT_TRUE(u.t->write("/rooted.txt", bytesOf("r")));
    EXPECT_EQ(u.real("rooted.txt"), std::optional<Bytes>(bytesOf("r")));
    auto top = u.list(".");
    // Resolving the name must not create the folder on the way either: "nowhere/../Plugin
    // Skins/./a.png" is simply "Plugin Skins/a.png".
    EXPECT_EQ(std::count(top.begin(), top.end(), "nowhere"), 0);
}

void refusesEscape(targetUnderTest& u) {
    // Two levels up is outside the permitted area. One level up is allowed, as the other cases
    // write to "../ZOLT Wavetables", so the limit is the parent of the plugin folder and not the
    // plugin folder itself.
    u.put("../../secret.txt", bytesOf("secret"));
    u.put("Plugin Skins/a.png", bytesOf("a"));
    for (const auto& name : escaping) {
        SCOPED_TRACE(name);
        auto w = u.t->write(name, bytesOf("x"));
        EXPECT_FALSE(w);
        if (!w) {
            // The word "outside" in the message is part of the contract: a write that fails for
            // some other reason, such as a missing folder, does not pass.
            EXPECT_NE(w.error().message.find("outside"), std::string::npos) << w.error().message;
        }
        EXPECT_FALSE(u.t->copyFile("Plugin Skins/a.png", name));
        EXPECT_EQ(u.real("../../escape.txt"), std::nullopt);
    }
    EXPECT_FALSE(u.t->read("../../secret.txt"));
    EXPECT_FALSE(u.t->remove("../../secret.txt"));
    // The source of a copy is held to the same limit as its destination, which the loop above
    // covers. Otherwise a copy could bring an outside file to where read may reach it.
    EXPECT_FALSE(u.t->copyFile("../../secret.txt", "Plugin Skins/leak.png"));
    EXPECT_EQ(u.real("../../secret.txt"), std::optional<Bytes>(bytesOf("secret")));
    EXPECT_EQ(u.real("Plugin Skins/leak.png"), std::nullopt);
}

void awkwardNames(targetUnderTest& u) {
    // A target that builds shell commands must quote these: the single quote ends a simple quoted
    // string, $(...) and backquotes would run something, and the semicolon and ampersand would
    // split the command. The last name starts with a dash, which a tool could take for options,
    // and has a star that a shell could expand.
    for (const std::string name : {"Plugin Skins/it's.png", "Plugin Skins/a \"b\" $(echo c) `d` \\e; f & g.png",
                                   "../ZOLT Wavetables/-rf *.wav"}) {
        SCOPED_TRACE(name);
        Bytes content = bytesOf("content of " + name);
        auto st = u.t->write(name, content);
        ASSERT_TRUE(st) << st.error().message;
        EXPECT_EQ(u.real(name), std::optional<Bytes>(content));
        auto r = u.t->read(name);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(*r, content);
        ASSERT_TRUE(u.t->remove(name));
        EXPECT_EQ(u.real(name), std::nullopt);
    }
}

void appliesChanges(targetUnderTest& u) {
    Bytes same = binary(70000), old = binary(5000), fresh = bytesOf("fresh");
    u.put("Plugin Skins/same.png", same);
    u.put("Plugin Skins/old.png", old);
    u.put("../ZOLT Wavetables/gone.wav", bytesOf("gone"));
    u.put("../ZOLT Wavetables/longer.txt", bytesOf("fresh and more"));
    // Equal content cannot tell an untouched file from one rewritten with the same bytes, so the
    // case remembers the file's identity and compares it after apply.
    auto kept = u.identity("Plugin Skins/same.png");
    // One batch mixes the cases that a comparison can get wrong. longer.txt holds "fresh and more"
    // and is to become "fresh", so comparing just the length of the new bytes would take it as
    // unchanged. empty.png does not exist, which must not count as already being empty. The file
    // that was never there must not make the batch fail.
    std::vector<zb::change> changes = {
        {false, "Plugin Skins/same.png", same},
        {false, "Plugin Skins/old.png", fresh},
        {true, "../ZOLT Wavetables/gone.wav", {}},
        {true, "../ZOLT Wavetables/never there.wav", {}},
        {false, "../ZOLT Wavetables/Pictures/new/it's $HOME.png", binary(3000)},
        {false, "../ZOLT Wavetables/longer.txt", fresh},
        {false, "Plugin Skins/empty.png", {}},
    };
    auto st = u.t->apply(changes);
    ASSERT_TRUE(st) << st.error().message;
    EXPECT_EQ(u.real("Plugin Skins/same.png"), std::optional<Bytes>(same));
    EXPECT_EQ(u.identity("Plugin Skins/same.png"), kept) << "a file holding its bytes was written again";
    EXPECT_EQ(u.real("Plugin Skins/old.png"), std::optional<Bytes>(fresh));
    EXPECT_EQ(u.real("../ZOLT Wavetables/gone.wav"), std::nullopt);
    EXPECT_EQ(u.real("../ZOLT Wavetables/Pictures/new/it's $HOME.png"), std::optional<Bytes>(binary(3000)));
    EXPECT_EQ(u.real("../ZOLT Wavetables/longer.txt"), std::optional<Bytes>(fresh));
    EXPECT_EQ(u.real("Plugin Skins/empty.png"), std::optional<Bytes>(Bytes{}));
    EXPECT_FALSE(hasTmp(u.list("Plugin Skins")));
    // Nothing is left beside the plugin folder but what was there.
    EXPECT_EQ(u.list(".."), (std::vector<std::string>{"ZOLT - VST - ZOLT Borva", "ZOLT Wavetables"}));

    // Again: nothing to do, nothing touched.
    auto fresher = u.identity("Plugin Skins/old.png");
    ASSERT_TRUE(u.t->apply(changes));
    // The second apply finds old.png holding the new bytes already, so it must leave alone a file
    // that the first apply had to write.
    EXPECT_EQ(u.identity("Plugin Skins/old.png"), fresher);
    EXPECT_EQ(u.identity("Plugin Skins/same.png"), kept);
}

void applyFailureNamesTheFile(targetUnderTest& u) {
    // A folder with a file in it stands where a file is to go, so the change cannot be put in
    // place, and the folder must survive the attempt.
    u.put("Plugin Skins/a folder.png/inside", bytesOf("x"));
    u.put("Plugin Skins/b.png", bytesOf("old b"));
    std::vector<zb::change> changes = {
        {false, "Plugin Skins/a.png", bytesOf("a")},
        {false, "Plugin Skins/a folder.png", bytesOf("in the way")},
        {false, "../ZOLT Wavetables/c.png", bytesOf("c")},
    };
    auto st = u.t->apply(changes);
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message.find("Plugin Skins/a folder.png"), std::string::npos) << st.error().message;
    // Changes take effect in the order given: a.png comes before the failing one and is in place,
    // while c.png comes after it and must not appear. b.png is in no change, so it just has to
    // stay as it was.
    EXPECT_EQ(u.real("Plugin Skins/a.png"), std::optional<Bytes>(bytesOf("a")));
    EXPECT_EQ(u.real("Plugin Skins/b.png"), std::optional<Bytes>(bytesOf("old b")));
    EXPECT_EQ(u.real("Plugin Skins/a folder.png/inside"), std::optional<Bytes>(bytesOf("x")));
    EXPECT_EQ(u.real("../ZOLT Wavetables/c.png"), std::nullopt);
    auto beside = u.list("..");
    // The wavetable folder may or may not have been made before the failure, so both names are
    // accepted but not required. Another name, such as a staging folder, fails the check.
    EXPECT_TRUE(std::all_of(beside.begin(), beside.end(), [](const std::string& n) {
        return n == "ZOLT - VST - ZOLT Borva" || n == "ZOLT Wavetables";
    })) << "something was left beside the plugin folder";
}

void runsChanges(targetUnderTest& u) {
    Bytes same = binary(70000);
    u.put("Plugin Skins/same.png", same);
    u.put("Plugin Skins/twice.png", bytesOf("old twice"));
    u.put("../ZOLT Wavetables/gone.wav", bytesOf("gone"));
    u.put("../ZOLT Wavetables/back.wav", bytesOf("back"));
    auto kept = u.identity("Plugin Skins/same.png");
    // startRun gets the names the run expects to write. The list is deliberately incomplete: the
    // two copies and unnamed.txt are added below without being in it, and gone.wav is left out as
    // it is just removed.
    const std::vector<std::string> writes = {"Plugin Skins/same.png", "Plugin Skins/twice.png",
                                             "../ZOLT Wavetables/back.wav", "../ZOLT Wavetables/Pictures/new.png"};
    auto run = u.t->startRun(writes);
    const std::vector<zb::change> changes = {
        {false, "Plugin Skins/same.png", same},
        {false, "Plugin Skins/twice.png", bytesOf("first")},
        {true, "../ZOLT Wavetables/gone.wav", {}},
        {false, "../ZOLT Wavetables/Pictures/new.png", binary(3000)},
        {false, "Plugin Skins/twice.png", bytesOf("second")},
        // Removed, then given back the bytes it had.
        {true, "../ZOLT Wavetables/back.wav", {}},
        {false, "../ZOLT Wavetables/back.wav", bytesOf("back")},
        // Not named ahead, written all the same.
        {false, "../ZOLT Wavetables/unnamed.txt", bytesOf("unnamed")},
        // Copies: of a file this run wrote, which is written again after
        // it, and of one that already held its bytes.
        {false, "Plugin Skins/copy of new.png", binary(3000), "../ZOLT Wavetables/Pictures/new.png"},
        {false, "../ZOLT Wavetables/Pictures/new.png", bytesOf("newer")},
        {false, "../ZOLT Wavetables/Pictures/copy of same.png", same, "Plugin Skins/same.png"},
    };
    for (const auto& c : changes) {
        // Success of add does not mean that the change is in place. The contents are checked after
        // finish, which reports what went wrong later.
        auto st = run->add(c);
        ASSERT_TRUE(st) << c.name << ": " << st.error().message;
    }
    auto st = run->finish();
    ASSERT_TRUE(st) << st.error().message;
    // Destroys the run before the folders are looked at, so that whatever its destructor cleans up
    // is gone by the time of the listings.
    run.reset();
    EXPECT_EQ(u.real("Plugin Skins/same.png"), std::optional<Bytes>(same));
    EXPECT_EQ(u.identity("Plugin Skins/same.png"), kept) << "a file holding its bytes was written again";
    EXPECT_EQ(u.real("Plugin Skins/twice.png"), std::optional<Bytes>(bytesOf("second")));
    EXPECT_EQ(u.real("../ZOLT Wavetables/gone.wav"), std::nullopt);
    EXPECT_EQ(u.real("../ZOLT Wavetables/Pictures/new.png"), std::optional<Bytes>(bytesOf("newer")));
    // A copy gets the bytes its source had at that point in the run. new.png was 3000 bytes when
    // the copy was added and became "newer" afterwards, so a target that copies at the very end
    // would put "newer" here.
    EXPECT_EQ(u.real("Plugin Skins/copy of new.png"), std::optional<Bytes>(binary(3000)));
    EXPECT_EQ(u.real("../ZOLT Wavetables/Pictures/copy of same.png"), std::optional<Bytes>(same));
    EXPECT_EQ(u.real("../ZOLT Wavetables/back.wav"), std::optional<Bytes>(bytesOf("back")));
    EXPECT_EQ(u.real("../ZOLT Wavetables/unnamed.txt"), std::optional<Bytes>(bytesOf("unnamed")));
    EXPECT_FALSE(hasTmp(u.list("Plugin Skins")));
    EXPECT_EQ(u.list(".."), (std::vector<std::string>{"ZOLT - VST - ZOLT Borva", "ZOLT Wavetables"}));

    // A run that changes nothing touches nothing.
    auto twice = u.identity("Plugin Skins/twice.png");
    run = u.t->startRun(writes);
    // twice.png went from "first" to "second" in the earlier run, so this change matches what is
    // on disk and must not write.
    ASSERT_TRUE(run->add({false, "Plugin Skins/twice.png", bytesOf("second")}));
    ASSERT_TRUE(run->finish());
    EXPECT_EQ(u.identity("Plugin Skins/twice.png"), twice);
}

void barrierHoldsBackWhatFollows(targetUnderTest& u) {
    u.put("Plugin Skins/a folder.png/inside", bytesOf("x"));
    auto run = u.t->startRun(std::vector<std::string>{"Plugin Skins/a folder.png", "Plugin Skins/after.png"});
    auto st = run->add({false, "Plugin Skins/before.png", bytesOf("before")});
    // The failure may surface at once in add or later in finish, as a target is free to batch its
    // work. Each step therefore runs only while st is good, and the first error is the one
    // checked.
    if (st) st = run->add({false, "Plugin Skins/a folder.png", bytesOf("in the way")});
    // In the same folder as the one that fails, so only the barrier keeps it back.
    if (st) run->barrier();
    if (st) st = run->add({false, "Plugin Skins/after.png", bytesOf("after")});
    if (st) st = run->finish();
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message.find("Plugin Skins/a folder.png"), std::string::npos) << st.error().message;
    run.reset();
    // after.png could be written without trouble by itself. Its absence shows that the run did not
    // go past the barrier once something before it had failed.
    EXPECT_EQ(u.real("Plugin Skins/after.png"), std::nullopt);
    EXPECT_EQ(u.real("Plugin Skins/a folder.png/inside"), std::optional<Bytes>(bytesOf("x")));
    auto beside = u.list("..");
    EXPECT_TRUE(std::all_of(beside.begin(), beside.end(), [](const std::string& n) {
        return n == "ZOLT - VST - ZOLT Borva" || n == "ZOLT Wavetables";
    })) << "something was left beside the plugin folder";
}

// Changes given as loaders: each loaded only when its bytes are compared
// or written, a copy sharing its source's loader; a load that fails ends
// the run with an error naming the file, which stays as it was.
void loadsBytesWhenNeeded(targetUnderTest& u) {
    const Bytes same = binary(70000), fresh = binary(4000);
    u.put("Plugin Skins/same.png", same);
    u.put("Plugin Skins/kept.png", bytesOf("kept"));
    auto kept = u.identity("Plugin Skins/same.png");
    int loads = 0;
    // Makes a change whose content field is empty, with the SHA-256 and size given up front, so a
    // target can compare a file with it without calling load. The loader holds its own copy of the
    // bytes but counts through a reference to loads, so it must not be called after this function
    // returns.
    auto lazy = [&loads](const std::string& name, const Bytes& b, const std::string& copyOf = {}, bool fails = false) {
        zb::change c{false, name, {}, copyOf, zb::sha256(b.data(), b.size())};
        c.size = b.size();
        c.load = [&loads, b, fails]() -> zb::Result<Bytes> {
            ++loads;
            if (fails) return zb::fail("the source is gone");
            return b;
        };
        return c;
    };
    const std::vector<std::string> writes = {"Plugin Skins/same.png", "../ZOLT Wavetables/Pictures/new.png",
                                             "Plugin Skins/new.png", "Plugin Skins/kept.png"};
    auto run = u.t->startRun(writes);
    for (auto c : {lazy("Plugin Skins/same.png", same), lazy("../ZOLT Wavetables/Pictures/new.png", fresh),
                   lazy("Plugin Skins/new.png", fresh, "../ZOLT Wavetables/Pictures/new.png")}) {
        auto st = run->add(std::move(c));
        ASSERT_TRUE(st) << st.error().message;
    }
    auto st = run->finish();
    ASSERT_TRUE(st) << st.error().message;
    run.reset();
    // Just a lower bound: the new content has to be loaded at least once, but how often, and
    // whether same.png is loaded to compare it, is left to the target.
    EXPECT_GE(loads, 1);
    EXPECT_EQ(u.real("../ZOLT Wavetables/Pictures/new.png"), std::optional<Bytes>(fresh));
    EXPECT_EQ(u.real("Plugin Skins/new.png"), std::optional<Bytes>(fresh));
    EXPECT_EQ(u.identity("Plugin Skins/same.png"), kept) << "a file holding its bytes was written again";

    run = u.t->startRun(writes);
    // The digest is that of "other" while the file holds "kept", so the target needs the new bytes
    // and must run into the failing loader. As with the barrier, either add or finish may report
    // it.
    st = run->add(lazy("Plugin Skins/kept.png", bytesOf("other"), {}, true));
    if (st) st = run->finish();
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message.find("Plugin Skins/kept.png"), std::string::npos) << st.error().message;
    // The loader's own reason must come through next to the file name, not be replaced by a
    // general message.
    EXPECT_NE(st.error().message.find("the source is gone"), std::string::npos) << st.error().message;
    run.reset();
    EXPECT_EQ(u.real("Plugin Skins/kept.png"), std::optional<Bytes>(bytesOf("kept")));
}

void boundedReads(targetUnderTest& u) {
    u.put("Plugin Skins/user_slots.json", binary(1000));
    // The limit is inclusive: 1000 bytes are refused at 999 and read whole at 1000. The refusal
    // must satisfy isTooLarge, which lets a caller tell it from a missing file.
    auto r = u.t->read("Plugin Skins/user_slots.json", 999);
    ASSERT_FALSE(r);
    EXPECT_TRUE(zb::isTooLarge(r.error())) << r.error().message;
    EXPECT_NE(r.error().message.find("Plugin Skins/user_slots.json"), std::string::npos);
    r = u.t->read("Plugin Skins/user_slots.json", 1000);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->size(), 1000u);

    // An endless file is refused, not read into memory.
    u.link("mpc-plugin.json", "/dev/zero");
    // No limit is passed, so the default one must stop this read. A device file reports a size of
    // 0, so checking the size beforehand is not enough: the bytes have to be counted as they
    // arrive.
    r = u.t->read("mpc-plugin.json");
    ASSERT_FALSE(r);
    EXPECT_TRUE(zb::isTooLarge(r.error())) << r.error().message;
    EXPECT_NE(r.error().message.find("mpc-plugin.json"), std::string::npos);
    r = u.t->read("mpc-plugin.json", zb::deviceWavMax);
    ASSERT_FALSE(r);
    EXPECT_TRUE(zb::isTooLarge(r.error())) << r.error().message;
}

void readsSeveralAsEachAlone(targetUnderTest& u) {
    u.put("plugin.json", bytesOf("{\"name\": \"ZOLT Borva\"}"));
    u.put("Plugin Skins/user slots.json", binary(70000));
    u.put("Plugin Skins/big.png", binary(1001));
    u.link("mpc-plugin.json", "/dev/zero");
    // Mixes files that can be read with a missing one, a folder and an endless one, so a failure
    // in the middle must neither end the batch nor shift the results after it. Result k belongs to
    // name k.
    const std::vector<std::string> names = {"plugin.json", "missing.json", "Plugin Skins/user slots.json",
                                            "Plugin Skins/big.png", "Plugin Skins", "mpc-plugin.json"};
    // At 1000, big.png is one byte too long and the 70000-byte file is refused too; at 100000 both
    // fit. The endless file is too large either way.
    for (std::size_t max : {std::size_t(1000), std::size_t(100000)}) {
        SCOPED_TRACE(max);
        auto all = u.t->readAll(names, max);
        ASSERT_EQ(all.size(), names.size());
        for (std::size_t k = 0; k < names.size(); ++k) {
            SCOPED_TRACE(names[k]);
            auto alone = u.t->read(names[k], max);
            ASSERT_EQ(bool(all[k]), bool(alone));
            if (alone) EXPECT_TRUE(*all[k] == *alone);
            else EXPECT_EQ(all[k].error().message, alone.error().message);
        }
    }
    // Two files that are there: each whole.
    auto both = u.t->readAll(std::vector<std::string>{"Plugin Skins/big.png", "plugin.json"}, 2000);
    ASSERT_EQ(both.size(), 2u);
    ASSERT_TRUE(both[0] && both[1]);
    EXPECT_TRUE(*both[0] == binary(1001));
    EXPECT_TRUE(*both[1] == bytesOf("{\"name\": \"ZOLT Borva\"}"));
}

}  // namespace

// The list is built on the first call and lives until the program ends, so the reference stays
// valid, even for callers that run during static initialization.
const std::vector<targetCase>& targetContractCases() {
    static const std::vector<targetCase> cases = {
        {"bytes round trip unchanged", roundTrip},
        {"write makes missing folders", makesMissingFolders},
        {"write replaces the whole file", replacesWhole},
        {"read of a missing file fails", readMissing},
        {"remove of a missing file succeeds", removes},
        {"copy replaces the destination", copies},
        {"copy of a missing source fails and makes nothing", copyMissingSource},
        {"read beside the base", readsBesideBase},
        {"names resolve lexically", lexical},
        {"names leaving the parent are refused", refusesEscape},
        {"quotes, blanks and shell characters in names", awkwardNames},
        {"apply changes only what differs", appliesChanges},
        {"a failing apply names the file and keeps the rest", applyFailureNamesTheFile},
        {"a run puts the last change of every file in place", runsChanges},
        {"a failure before a run's barrier keeps back what follows it", barrierHoldsBackWhatFollows},
        {"a change's loader runs only when its bytes are needed", loadsBytesWhenNeeded},
        {"reads are bounded", boundedReads},
        {"a read of several files gives what each read alone gives", readsSeveralAsEachAlone},
    };
    return cases;
}

void runTargetContract(const targetFactory& make) {
    for (const auto& c : targetContractCases()) {
        SCOPED_TRACE(c.name);
        // A new target per case matters: several cases compare whole listings or count on a file
        // being absent, and would fail on what an earlier case left behind.
        auto u = make();
        // A failed ASSERT returns from the case's own function and no further, so the target is
        // still closed and the remaining cases still run.
        c.run(u);
        u.t->close();
    }
}

// Takes over the target and pairs it with hooks that use the file system directly. pluginFolder
// must be the folder that t works on, or the hooks would look somewhere else.
targetUnderTest onLocalFolder(const fs::path& pluginFolder, std::unique_ptr<zb::target> t) {
    // Resolves names as the contract asks, by text alone: "../ZOLT Wavetables/x" becomes a path
    // beside the plugin folder. The lambdas hold the path by value, so they outlive the argument.
    // A name with a leading slash would replace the base here, which is why lexical looks for
    // "rooted.txt" without it.
    auto at = [pluginFolder](const std::string& name) { return (pluginFolder / name).lexically_normal(); };
    targetUnderTest u;
    u.t = std::move(t);
    u.real = [at](const std::string& name) -> std::optional<Bytes> {
        std::error_code ec;
        // A missing file and a folder both give nullopt. So does a link to /dev/zero, which would
        // otherwise be read without end.
        if (!fs::is_regular_file(at(name), ec)) return std::nullopt;
        std::ifstream in(at(name), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    };
    u.put = [at](const std::string& name, const Bytes& content) {
        fs::create_directories(at(name).parent_path());
        std::ofstream out(at(name), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
    };
    u.list = [at](const std::string& name) {
        std::vector<std::string> names;
        std::error_code ec;
        // A folder that does not exist gives an empty list instead of an exception. Directory
        // order is unspecified, so the names are sorted below to make listings comparable.
        for (auto it = fs::directory_iterator(at(name), ec); !ec && it != fs::directory_iterator(); it.increment(ec))
            names.push_back(it->path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    u.identity = [at](const std::string& name) -> std::optional<std::pair<std::uint64_t, std::int64_t>> {
        struct stat st {};
        if (::stat(at(name).c_str(), &st) != 0) return std::nullopt;
        // Replacing a file by renaming another over it changes the inode, and rewriting it in
        // place changes the time. The time is in nanoseconds, so 5 s and 7 ns give 5000000007 and
        // two quick writes are less likely to look the same.
        return std::pair{std::uint64_t(st.st_ino), std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    };
    u.link = [at](const std::string& name, const std::string& to) {
        fs::create_directories(at(name).parent_path());
        fs::create_symlink(to, at(name));
    };
    return u;
}

}  // namespace zbtest
