// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "common/debug_log.h"
#include "device/slot_spec.h"
#include "device/writer.h"
#include "library/library.h"
#include "mpc/mpc_records.h"
#include "mpc/ssh_target.h"
#include "support/folder_watch.h"
#include "support/mpc_sim.h"
#include "support/plugin_folder.h"
#include "support/tables.h"
#include "support/test_support.h"

using namespace zbtest;

namespace {

const std::string busyboxMark = "2049 131 1048620 2026-12-16 19:01:00.245989632 +0000 2026-12-16 19:01:03.149989632 +0000";

}  // namespace

TEST(MpcMarks, StatsLinesAreReadByThePathsAsked) {
    const std::vector<std::string> asked = {"/s/a b.wav", "/s/gone.wav", "/s/c.png", "/s/d.png"};
    struct {
        const char* what;
        std::string out;
        std::map<std::string, std::string> want;
    } cases[] = {
        {"each asked path, a missing one left out",
         busyboxMark + " /s/a b.wav\n" + busyboxMark + " /s/c.png\n" + busyboxMark + " /s/d.png\n",
         {{"/s/a b.wav", busyboxMark}, {"/s/c.png", busyboxMark}, {"/s/d.png", busyboxMark}}},
        {"cut short: the last line has no line feed", busyboxMark + " /s/a b.wav\n" + busyboxMark + " /s/c.p",
         {{"/s/a b.wav", busyboxMark}}},
        {"a path not asked ends the reading", busyboxMark + " /s/a b.wav\n" + busyboxMark + " /s/x.png\n" +
                                                  busyboxMark + " /s/d.png\n",
         {{"/s/a b.wav", busyboxMark}}},
        {"a line in no such form ends the reading", "stat: applet not found\n" + busyboxMark + " /s/c.png\n", {}},
        {"nothing at all", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(zb::marksOf(c.out, asked), c.want);
    }
}

TEST(MpcMarks, FoldersAreToldApartByTheirIdsAndRealPaths) {
    const std::vector<std::string> folders = {"/a", "/b c", "/d", "/e"};
    std::size_t used = 0;
    // An empty line for a folder that can't be entered; a line cut short ends it.
    const std::string out = "/real/a\n\n/d\n/e-cut";
    auto reals = zb::realPathsOf(out, folders, used);
    EXPECT_EQ(reals, (std::map<std::string, std::string>{{"/a", "/real/a"}, {"/d", "/d"}}));
    EXPECT_EQ(used, out.find("/e-cut"));

    const std::string mark = "2049 131 " + busyboxMark.substr(9), moved = "2049 977 " + busyboxMark.substr(9);
    const std::string ids = zb::folderIds(mark, "/p", mark, "/p/w");
    EXPECT_FALSE(ids.empty());
    EXPECT_NE(zb::folderIds(mark, "/p", moved, "/p/w"), ids);
    EXPECT_NE(zb::folderIds(mark, "/p", mark, "/nvme/w"), ids);
    // Paths that would read alike if only joined.
    EXPECT_NE(zb::folderIds(mark, "/p /q", mark, "/r"), zb::folderIds(mark, "/p", mark, "/q /r"));
    EXPECT_EQ(zb::folderIds(mark, "", mark, "/p/w"), "");
    EXPECT_EQ(zb::folderIds("", "/p", mark, "/p/w"), "");
}

TEST(MpcMarks, OnlyTimesFinerThanASecondAreTrusted) {
    EXPECT_TRUE(zb::fineMark(busyboxMark));
    EXPECT_TRUE(zb::fineMark("1 2 3 2026-12-16 19:01:00.000000000 +0000 2026-12-16 19:01:03.100000000 +0000"));
    EXPECT_FALSE(zb::fineMark("1 2 3 2026-12-16 19:01:00.000000000 +0000 2026-12-16 19:01:03.000000000 +0000"));
    EXPECT_FALSE(zb::fineMark("1 2 3 2026-12-16 19:01:00 +0000 2026-12-16 19:01:03 +0000"));
    EXPECT_FALSE(zb::fineMark(""));
}

TEST(MpcRecordsFile, KeptAcrossProcessesAndNeverTrustedWhenDamaged) {
    TempDir d;
    const std::string digest(64, 'a'), other(64, 'b');
    {
        zb::mpcRecords r(d.path(), "ssh\n127.0.0.1:22\n/storage/p");
        EXPECT_FALSE(r.any());
        r.set("/storage/p/a b.wav", busyboxMark, digest);
        r.set("/storage/p/whole.wav", "1 2 3 2026-12-16 19:01:00 +0000 2026-12-16 19:01:03 +0000", other);
        r.set("/storage/p/tab\there.wav", busyboxMark, other);
        r.save();
    }
    zb::mpcRecords again(d.path(), "ssh\n127.0.0.1:22\n/storage/p");
    EXPECT_EQ(again.digestFor("/storage/p/a b.wav", busyboxMark), digest);
    // Another mark, a record never kept, another MPC or folder: nothing.
    EXPECT_EQ(again.digestFor("/storage/p/a b.wav", "2049 132" + busyboxMark.substr(8)), "");
    EXPECT_EQ(again.digestFor("/storage/p/whole.wav", "1 2 3 2026-12-16 19:01:00 +0000 2026-12-16 19:01:03 +0000"), "");
    EXPECT_EQ(again.digestFor("/storage/p/tab\there.wav", busyboxMark), "");
    EXPECT_FALSE(zb::mpcRecords(d.path(), "ssh\n127.0.0.1:2222\n/storage/p").any());

    // Damaged lines are left out; the rest stands.
    fs::path file;
    for (const auto& e : fs::directory_iterator(d.path())) file = e.path();
    const std::string good = readText(file);
    writeText(file, digest.substr(1) + "\t" + busyboxMark + "\t/storage/p/short.wav\n" + "zz" + digest.substr(2) +
                        "\t" + busyboxMark + "\t/storage/p/nothex.wav\n" + digest + "\t1 2\t/storage/p/fewwords.wav\n" +
                        "no tabs at all\n" + good + digest + "\t" + busyboxMark + "\t/storage/p/cut.wav");
    zb::mpcRecords damaged(d.path(), "ssh\n127.0.0.1:22\n/storage/p");
    EXPECT_EQ(damaged.digestFor("/storage/p/a b.wav", busyboxMark), digest);
    for (const char* p : {"/storage/p/short.wav", "/storage/p/nothex.wav", "/storage/p/fewwords.wav", "/storage/p/cut.wav"})
        EXPECT_EQ(damaged.digestFor(p, busyboxMark), "") << p;
}

namespace {

// A library of a few tables and a plugin folder on a simulated MPC, written
// with the records kept in the library as the console and the window keep
// them.
class MpcRecordsSim : public ::testing::TestWithParam<std::string> {
protected:
    Watchdog hang_{"the writes to this simulated MPC to end", std::chrono::seconds(300)};
    MpcSim sim_{[] {
        MpcSimOptions o;
        o.tools = GetParam();
        return o;
    }()};
    TempDir d_;
    std::unique_ptr<zb::library> lib_ = zb::openLibrary(d_ / "library");
    fs::path plugin_;  // on this machine
    fs::path plugins_, tables_;

    void SetUp() override {
        ZB_REQUIRE_MPC_SIM();
        ASSERT_TRUE(sim_.running()) << sim_.error();
        plugin_ = makePluginFolder(sim_.dir() / "storage");
        plugins_ = plugin_.parent_path();
        tables_ = plugins_ / "ZOLT Wavetables";
        ASSERT_TRUE(lib_->fromDevice(
            {{0, 0, "Saw", tableOf(3, 0)}, {0, 1, "Pad", tableOf(2, 1)}, {1, 0, "Bell", tableOf(4, 2)}}));
        write();
    }

    zb::sshClientPtr dial() {
        auto c = zb::dial(sim_.address(), "", d_ / "known_hosts");
        EXPECT_TRUE(c) << c.error().message;
        return c ? std::move(*c) : nullptr;
    }

    void write() {
        zb::sshTarget t(dial(), "/storage/VST2 Plugins/ZOLT - VST - ZOLT Borva");
        auto n = zb::writeAll(*lib_, t, [](const std::string&) {}, [](double) {}, 2);
        ASSERT_TRUE(n) << n.error().message;
    }

    std::map<std::string, std::vector<std::uint8_t>> files() const { return filesButStamps(plugins_); }

    std::vector<fs::path> watched() const { return {plugin_ / "Plugin Skins", tables_, tables_ / "Pictures"}; }
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Tools, MpcRecordsSim, ::testing::ValuesIn(mpcToolKinds));

namespace {

// The commands sent to the MPC while it lives, as --debug tells them.
class sentCommands {
public:
    sentCommands() {
        zb::setDebugSink([this](std::string_view line) {
            std::lock_guard<std::mutex> hold(m_);
            if (line.starts_with("debug: ssh ")) lines_.emplace_back(line);
        });
    }
    ~sentCommands() { zb::setDebugSink({}); }
    sentCommands(const sentCommands&) = delete;
    sentCommands& operator=(const sentCommands&) = delete;
    // Those sent since the last take.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> hold(m_);
        return std::exchange(lines_, {});
    }

private:
    std::mutex m_;
    std::vector<std::string> lines_;
};

bool anyAsks(const std::vector<std::string>& commands, const std::string& what) {
    return std::any_of(commands.begin(), commands.end(),
                       [&](const std::string& c) { return c.find(what) != std::string::npos; });
}

}  // namespace

TEST_P(MpcRecordsSim, WhatUnzipCanDoIsAskedOncePerMpc) {
    const std::string probe = "unzip 2>&1";
    sentCommands sent;
    ASSERT_TRUE(lib_->rename(0, 0, "Saw two"));
    write();
    EXPECT_FALSE(anyAsks(sent.take(), probe));
    if (GetParam() != "gnu") return;
    // Records that say Info-ZIP's unzip reads a zip from its input: the
    // write that trusts them fails, changing nothing, and the next asks.
    fs::path file;
    for (const auto& e : fs::directory_iterator(d_ / "library" / "cache" / "written")) file = e.path();
    std::string text = readText(file);
    const auto at = text.find("tool\tunzip\tfile\n");
    ASSERT_NE(at, std::string::npos) << text;
    writeText(file, text.replace(at, 16, "tool\tunzip\tstdin\n"));
    const auto before = files();
    ASSERT_TRUE(lib_->rename(0, 0, "Saw three"));
    {
        zb::sshTarget t(dial(), "/storage/VST2 Plugins/ZOLT - VST - ZOLT Borva");
        EXPECT_FALSE(zb::writeAll(*lib_, t, [](const std::string&) {}, [](double) {}, 2));
    }
    EXPECT_EQ(files(), before);
    sent.take();
    write();
    EXPECT_TRUE(anyAsks(sent.take(), probe));
    EXPECT_NE(readText(file).find("tool\tunzip\tfile\n"), std::string::npos);
}

// The window holds its connection: a write that takes the MPC while it
// reads the slot description gives it back by its end, whatever the
// description held, and the next write on that connection goes on at once.
TEST_P(MpcRecordsSim, AHeldConnectionsWriteGivesTheMpcBackWhateverTheDescription) {
    zb::sshTarget t(dial(), "/storage/VST2 Plugins/ZOLT - VST - ZOLT Borva");
    const fs::path userSlots = plugin_ / "Plugin Skins" / "user_slots.json";
    auto specWith = [](const std::string& names) { return userSlotsWith("names", names); };
    struct Case {
        const char* what;
        std::string userSlots, err, name;
    };
    const std::vector<Case> cases = {
        {"a description naming a file outside", specWith("../../../x/names.txt"), "leads outside the folder", "Saw one"},
        {"another description", specWith("../ZOLT Wavetables/Other names.txt"), "", "Saw two"},
        {"the built-in description", zb::defaultSpecText, "", "Saw three"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeText(userSlots, c.userSlots);
        ASSERT_TRUE(lib_->rename(0, 0, c.name));
        auto n = zb::writeAll(*lib_, t, [](const std::string&) {}, [](double) {}, 2);
        if (c.err.empty()) {
            EXPECT_TRUE(n) << n.error().message;
        } else {
            ASSERT_FALSE(n);
            EXPECT_NE(n.error().message.find(c.err), std::string::npos) << n.error().message;
        }
        EXPECT_FALSE(fs::exists(plugins_ / ".zolt-borva-lock"));
    }
    EXPECT_NE(readText(tables_ / "Other names.txt").find("Saw two"), std::string::npos);
    EXPECT_NE(readText(tables_ / "names.txt").find("Saw three"), std::string::npos);
}

// A target dropped while it holds a run started ahead, never taken: the
// run ends first, keeping its records and giving the MPC back.
TEST_P(MpcRecordsSim, ATargetDroppedWithARunStartedAheadGivesTheMpcBack) {
    {
        zb::sshTarget t(dial(), "/storage/VST2 Plugins/ZOLT - VST - ZOLT Borva");
        t.keepRecordsIn(d_ / "library" / "cache" / "written");
        const std::vector<std::string> writes = {"../ZOLT Wavetables/U1-01.wav"};
        t.expectRun(writes);
        const std::vector<std::string> names = {"plugin.json", "Plugin Skins/user_slots.json"};
        auto got = t.readAll(names);
        ASSERT_TRUE(got[0]) << got[0].error().message;
        ASSERT_TRUE(got[1]) << got[1].error().message;
        EXPECT_TRUE(fs::exists(plugins_ / ".zolt-borva-lock"));
    }
    EXPECT_FALSE(fs::exists(plugins_ / ".zolt-borva-lock"));
    write();
}

TEST_P(MpcRecordsSim, AWriteOfAnUnchangedLibraryNeitherReadsNorWritesTheSlotsFiles) {
    const auto before = files();
    folderWatch watch(watched());
    ASSERT_TRUE(watch.ok());
    write();
    const auto events = watch.events();
    // The watch sees what the MPC does: the stamps are new each time.
    EXPECT_TRUE(events.contains("wrote stamp.txt"));
    for (const auto& e : events) EXPECT_FALSE(isSlotFile(e)) << e;
    EXPECT_EQ(files(), before);
}

TEST_P(MpcRecordsSim, FilesChangedBehindTheRecordsAreWrittenAgain) {
    const auto before = files();
    // In place, same size and modification time: only the change time tells.
    const fs::path wav = tables_ / "U1-01.wav";
    struct stat st {};
    ASSERT_EQ(::stat(wav.c_str(), &st), 0);
    auto bytes = readBytes(wav);
    bytes.back() ^= 0x55;
    {
        int fd = ::open(wav.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, &bytes.back(), 1, off_t(bytes.size() - 1)), 1);
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ASSERT_EQ(::futimens(fd, times), 0);
        ::close(fd);
    }
    // Replaced by a copy of the same bytes: read, found equal, not written.
    const fs::path png = tables_ / "Pictures" / "user_wt_U1-02.png";
    const auto same = readBytes(png);
    fs::remove(png);
    writeBytes(png, same);
    // Another of another size, and one gone.
    writeText(plugin_ / "Plugin Skins" / "user_name_U1-02_off.png", "short");
    fs::remove(plugin_ / "Plugin Skins" / "user_name_U2-01_on.png");

    folderWatch watch(watched());
    ASSERT_TRUE(watch.ok());
    write();
    const auto events = watch.events();
    EXPECT_EQ(files(), before);
    EXPECT_TRUE(events.contains("read U1-01.wav"));
    EXPECT_TRUE(events.contains("wrote U1-01.wav"));
    EXPECT_TRUE(events.contains("read user_wt_U1-02.png"));
    EXPECT_FALSE(events.contains("wrote user_wt_U1-02.png"));
    EXPECT_FALSE(events.contains("read U2-01.wav"));

    // What was found or written is recorded again: the next write reads none.
    folderWatch again(watched());
    write();
    for (const auto& e : again.events()) EXPECT_FALSE(isSlotFile(e)) << e;
    EXPECT_EQ(files(), before);
}

TEST_P(MpcRecordsSim, AFolderIsProbedOnlyUntilItIsFoundTheSameFolder) {
    // The first write probed each folder with a link (making those that
    // were missing); a write to the same folders, unchanged, needs no probe.
    ASSERT_TRUE(lib_->rename(0, 0, "Saw two"));
    folderWatch watch(watched());
    ASSERT_TRUE(watch.ok());
    write();
    for (const auto& e : watch.events()) EXPECT_EQ(e.find("-probe"), std::string::npos) << e;

    // The wavetable folder becomes a link to another drive: the run finds it
    // is no longer the folder it probed, probes it and moves nothing.
    const fs::path elsewhere = sim_.dir() / "nvme" / "wt";
    fs::create_directories(elsewhere.parent_path());
    fs::rename(tables_, elsewhere);
    fs::create_directory_symlink("/nvme/wt", tables_);
    const auto before = filesButStamps(elsewhere);
    ASSERT_TRUE(lib_->rename(0, 0, "Saw three"));
    zb::sshTarget t(dial(), "/storage/VST2 Plugins/ZOLT - VST - ZOLT Borva");
    auto n = zb::writeAll(*lib_, t, [](const std::string&) {}, [](double) {}, 2);
    ASSERT_FALSE(n);
    EXPECT_NE(n.error().message.find("is on another drive than the plugin folders"), std::string::npos)
        << n.error().message;
    EXPECT_EQ(filesButStamps(elsewhere), before);
}

TEST_P(MpcRecordsSim, WithoutStatEveryFileIsHashedAsBefore) {
    const auto before = files();
    {
        auto c = dial();
        ASSERT_TRUE(c);
        auto r = zb::run(*c, "rm -f /bin/stat");
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const fs::path wav = tables_ / "U1-01.wav";
    auto bytes = readBytes(wav);
    bytes.back() ^= 0x55;
    writeBytes(wav, bytes);
    folderWatch watch(watched());
    ASSERT_TRUE(watch.ok());
    write();
    const auto events = watch.events();
    EXPECT_EQ(files(), before);
    EXPECT_TRUE(events.contains("read U2-01.wav"));
    EXPECT_TRUE(events.contains("wrote U1-01.wav"));
}

TEST_P(MpcRecordsSim, ThePluginsOlderFilesAreRemovedWithoutACommandWhenNoneIsThere) {
    sentCommands sent;
    // How many commands f sent to the MPC.
    auto commandsOf = [&](const std::function<void()>& f) {
        sent.take();
        f();
        return sent.take().size();
    };
    auto commandsOfAWrite = [&] { return commandsOf([&] { write(); }); };
    const auto without = commandsOfAWrite();
    // Those there go, in a command of their own, as ever.
    fs::create_directories(plugin_ / "User Wavetables");
    writeText(plugin_ / "User Wavetables" / "U1-05.wav", "old");
    writeText(plugin_ / "User Wavetables" / "names.txt", "U1-05\told\n");
    EXPECT_GT(commandsOfAWrite(), without);
    EXPECT_FALSE(fs::exists(plugin_ / "User Wavetables" / "U1-05.wav"));
    EXPECT_FALSE(fs::exists(plugin_ / "User Wavetables" / "names.txt"));
    EXPECT_EQ(commandsOfAWrite(), without);

    // Right after a run that found them missing, their removal asks nothing;
    // one that is there, or any later removal, goes to the MPC.
    zb::sshTarget t(dial(), "/storage/VST2 Plugins/ZOLT - VST - ZOLT Borva");
    t.keepRecordsIn(d_ / "library" / "cache" / "written");
    const std::vector<std::string> names = {"User Wavetables/U1-05.wav", "User Wavetables/names.txt", "x.txt"};
    const std::vector<zb::change> legacy = {{true, names[0], {}}, {true, names[1], {}}};
    auto run = [&] {
        auto r = t.startRun(names);
        ASSERT_TRUE(r->add({false, "x.txt", {'x'}}));
        ASSERT_TRUE(r->finish());
    };
    run();
    EXPECT_EQ(commandsOf([&] { ASSERT_TRUE(t.apply(legacy)); }), 0u);
    EXPECT_GT(commandsOf([&] { ASSERT_TRUE(t.apply(legacy)); }), 0u);
    writeText(plugin_ / "User Wavetables" / "names.txt", "U1-05\told\n");
    run();
    EXPECT_GT(commandsOf([&] { ASSERT_TRUE(t.apply(legacy)); }), 0u);
    EXPECT_FALSE(fs::exists(plugin_ / "User Wavetables" / "names.txt"));
}
