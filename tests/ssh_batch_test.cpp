// SPDX-License-Identifier: GPL-3.0-or-later
// Batches of changes on the simulated MPC when things go wrong: a link cut
// while the files go out or while they are moved into place, a disk that
// fills while they are unpacked, a staging folder left by an earlier
// failure, another run on the same MPC. Every file stays the old one or
// becomes the new one. Each on the MPC's BusyBox and on GNU tools with
// Info-ZIP's unzip.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <chrono>
#include <thread>

#include "common/crypto.h"
#include "common/quote.h"
#include "mpc/run_lock.h"
#include "mpc/ssh_target.h"
#include "support/mpc_sim.h"
#include "support/watchdog.h"

using namespace zbtest;

namespace {

const std::string vst = "/storage/VST2 Plugins";
const std::string pluginPath = vst + "/ZOLT - VST - ZOLT Borva";

zb::Bytes filled(std::size_t n, char c) { return zb::Bytes(n, std::uint8_t(c)); }

MpcSimOptions withTools(const std::string& tools, MpcSimOptions o = {}) {
    o.tools = tools;
    return o;
}

struct onSim {
    // A stream to the MPC that stalls ends the test with a message.
    Watchdog hang{"the batches on this simulated MPC to end", std::chrono::seconds(120)};
    MpcSim sim;
    TempDir keys;
    explicit onSim(MpcSimOptions o = {}) : sim(std::move(o)) {}

    std::unique_ptr<zb::sshTarget> target(const std::string& base = pluginPath,
                                          std::chrono::milliseconds idle = std::chrono::seconds(60)) {
        auto c = zb::dial(sim.address(), "", keys / "known_hosts");
        EXPECT_TRUE(c) << c.error().message;
        if (c) (*c)->setIdleLimit(idle);
        return std::make_unique<zb::sshTarget>(c ? std::move(*c) : nullptr, base);
    }
    // The MPC's own view of a path.
    fs::path at(const std::string& path) const { return sim.root() / path.substr(1); }
    // A run's staging folder, or "" when none is there.
    fs::path staging() const {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(at(vst), ec))
            if (e.path().filename().string().starts_with(".zolt-borva-write")) return e.path();
        return {};
    }
    bool stagingLeft() const { return !staging().empty(); }
    bool lockLeft() const { return fs::exists(at(vst + "/.zolt-borva-lock")); }
};

// Waits in a thread of its own until ready() holds, then cuts the link.
class cutter {
public:
    cutter(MpcSim& sim, std::function<bool()> ready)
        : thread_([this, &sim, ready = std::move(ready)] {
              while (!stop_) {
                  if (ready()) {
                      sim.dropConnections();
                      cut_ = true;
                      return;
                  }
                  std::this_thread::sleep_for(std::chrono::microseconds(200));
              }
          }) {}
    // True when the link was cut.
    bool finish() {
        stop_ = true;
        thread_.join();
        return cut_;
    }

private:
    std::atomic<bool> stop_{false}, cut_{false};
    std::thread thread_;
};

class SshBatch : public ::testing::TestWithParam<std::string> {};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Tools, SshBatch, ::testing::ValuesIn(mpcToolKinds));

TEST_P(SshBatch, CutWhileTheFilesGoOutKeepsEveryOldFile) {
    ZB_REQUIRE_MPC_SIM();
    onSim m(withTools(GetParam()));
    ASSERT_TRUE(m.sim.running()) << m.sim.error();
    auto t = m.target();
    std::vector<zb::change> olds, news;
    for (int i = 0; i < 8; ++i) {
        std::string name = "../ZOLT Wavetables/U1-0" + std::to_string(i + 1) + ".wav";
        olds.push_back({false, name, filled(100000, 'o')});
        news.push_back({false, name, filled(16 << 20, 'n')});
    }
    ASSERT_TRUE(t->apply(olds));

    // The zip arriving (Info-ZIP's way) or the first file unpacked from it.
    cutter cut(m.sim, [&] {
        fs::path s = m.staging();
        if (s.empty()) return false;
        std::error_code ec, ec2;
        return fs::file_size(s / "x/0/U1-01.wav", ec) > (1 << 20) || fs::file_size(s / "u.zip", ec2) > (4 << 20);
    });
    auto st = t->apply(news);
    ASSERT_TRUE(cut.finish()) << "the batch ended before the link could be cut";
    ASSERT_FALSE(st);
    // It names a file of the batch: the one on its way, or the one the MPC was
    // unpacking, as far as the drop lets that be known.
    const std::string prefix = "can't write ../ZOLT Wavetables/U1-0";
    EXPECT_EQ(st.error().message.rfind(prefix, 0), 0u) << st.error().message;
    EXPECT_NE(st.error().message.find(".wav on the MPC: "), std::string::npos) << st.error().message;
    EXPECT_GT(st.error().message.size(), prefix.size() + std::string("1.wav on the MPC: ").size());
    for (const auto& c : olds) EXPECT_TRUE(readBytes(m.at(vst + "/" + c.name.substr(3))) == c.content) << c.name;

    // The next batch clears what the cut left.
    auto again = m.target();
    ASSERT_TRUE(again->apply(std::vector<zb::change>{{false, "Plugin Skins/a.png", filled(10, 'a')}}));
    EXPECT_FALSE(m.stagingLeft());
    for (const auto& c : olds) EXPECT_TRUE(readBytes(m.at(vst + "/" + c.name.substr(3))) == c.content) << c.name;
}

TEST_P(SshBatch, CutWhileTheFilesAreMovedLeavesEachOldOrNewAndTheNextWriteWins) {
    ZB_REQUIRE_MPC_SIM();
    onSim m(withTools(GetParam()));
    ASSERT_TRUE(m.sim.running()) << m.sim.error();
    auto t = m.target();
    // A folder per file: one move each, so the moves take a while.
    std::vector<zb::change> olds, news;
    for (int i = 0; i < 60; ++i) {
        std::string name = "../ZOLT Wavetables/Pictures/" + std::to_string(i) + "/p.png";
        olds.push_back({false, name, filled(3000, 'o')});
        news.push_back({false, name, filled(5000, 'n')});
    }
    ASSERT_TRUE(t->apply(olds));

    fs::path first = m.at(vst + "/ZOLT Wavetables/Pictures/0/p.png");
    cutter cut(m.sim, [&] {
        std::error_code ec;
        return fs::file_size(first, ec) == 5000 && !ec;
    });
    auto st = t->apply(news);
    ASSERT_TRUE(cut.finish()) << "the batch ended before the link could be cut";
    if (!st) {
        // What is known and what may have happened, not the file it was at.
        EXPECT_EQ(st.error().message.rfind("the connection to the MPC dropped while it was moving the new files", 0), 0u)
            << st.error().message;
    }
    int now = 0;
    for (std::size_t i = 0; i < news.size(); ++i) {
        auto bytes = readBytes(m.at(vst + "/" + news[i].name.substr(3)));
        EXPECT_TRUE(bytes == olds[i].content || bytes == news[i].content) << news[i].name;
        now += bytes == news[i].content;
    }
    EXPECT_GT(now, 0);

    // At once, with other bytes: a script still moving the first write's
    // files must not move them over these.
    std::vector<zb::change> latest;
    for (const auto& c : news) latest.push_back({false, c.name, filled(4000, 'l')});
    auto again = m.target();
    ASSERT_TRUE(again->apply(latest));
    EXPECT_FALSE(m.stagingLeft());
    EXPECT_FALSE(m.lockLeft());
    for (const auto& c : latest) EXPECT_TRUE(readBytes(m.at(vst + "/" + c.name.substr(3))) == c.content) << c.name;
}


TEST_P(SshBatch, StagingLeftByAnEarlierFailureIsCleared) {
    ZB_REQUIRE_MPC_SIM();
    onSim m(withTools(GetParam()));
    ASSERT_TRUE(m.sim.running()) << m.sim.error();
    fs::path staging = m.at(vst + "/.zolt-borva-write");
    fs::create_directories(staging / "x" / "0");
    writeText(staging / "x" / "0" / "a.png", "stale");
    writeText(staging / "x" / "0" / "user_stamp.txt", "stale");
    auto t = m.target();
    ASSERT_TRUE(t->apply(std::vector<zb::change>{{false, "Plugin Skins/a.png", filled(10, 'a')}}));
    EXPECT_TRUE(readBytes(m.at(pluginPath + "/Plugin Skins/a.png")) == filled(10, 'a'));
    EXPECT_FALSE(fs::exists(m.at(pluginPath + "/Plugin Skins/user_stamp.txt")));
    EXPECT_FALSE(m.stagingLeft());
}

// A staging folder an earlier run left goes before this run's files are
// sent, not only by its end: on a disk it fills, they find room only then.
TEST_P(SshBatch, StagingLeftByAnEarlierRunIsClearedBeforeTheFilesGo) {
    ZB_REQUIRE_MPC_SIM();
    MpcSimOptions o;
    o.storageSize = "6m";
    onSim m(withTools(GetParam(), o));
    ASSERT_TRUE(m.sim.running()) << m.sim.error();
    fs::path staging = m.at(vst + "/.zolt-borva-write-0123456789abcdef");
    fs::create_directories(staging / "x" / "0");
    writeBytes(staging / "x" / "0" / "U1-01.wav", filled(9 << 19, 's'));
    auto t = m.target();
    auto st = t->apply(std::vector<zb::change>{{false, "Plugin Skins/a.png", filled(2 << 20, 'a')}});
    ASSERT_TRUE(st) << st.error().message;
    EXPECT_TRUE(readBytes(m.at(pluginPath + "/Plugin Skins/a.png")) == filled(2 << 20, 'a'));
    EXPECT_FALSE(m.stagingLeft());
}

TEST_P(SshBatch, AnUnfinishedRunMovesNothingAndLeavesNoStaging) {
    ZB_REQUIRE_MPC_SIM();
    onSim m(withTools(GetParam()));
    ASSERT_TRUE(m.sim.running()) << m.sim.error();
    auto t = m.target();
    std::vector<zb::change> olds;
    std::vector<std::string> names;
    for (int i = 0; i < 4; ++i) {
        names.push_back("../ZOLT Wavetables/U1-0" + std::to_string(i + 1) + ".wav");
        olds.push_back({false, names.back(), filled(100000, 'o')});
    }
    ASSERT_TRUE(t->apply(olds));

    // As a write stopped before its first slot is done: files handed over,
    // then the run dropped.
    {
        auto run = t->startRun(names);
        for (const auto& n : names) ASSERT_TRUE(run->add({false, n, filled(1 << 20, 'n')}));
    }
    for (const auto& c : olds) EXPECT_TRUE(readBytes(m.at(vst + "/" + c.name.substr(3))) == c.content) << c.name;
    // The MPC drops the staging folder once unzip finds the zip cut short.
    for (int i = 0; i < 100 && m.stagingLeft(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(m.stagingLeft());

    // The connection still serves the next run.
    auto run = t->startRun(names);
    ASSERT_TRUE(run->add({false, names[0], filled(10, 'a')}));
    ASSERT_TRUE(run->finish());
    EXPECT_TRUE(readBytes(m.at(vst + "/ZOLT Wavetables/U1-01.wav")) == filled(10, 'a'));
}

TEST_P(SshBatch, FilesSentAheadGoInPlaceOnlyByTheirAdd) {
    ZB_REQUIRE_MPC_SIM();
    onSim m(withTools(GetParam()));
    ASSERT_TRUE(m.sim.running()) << m.sim.error();
    auto t = m.target();
    const std::vector<std::string> names{"../ZOLT Wavetables/U1-01.wav", "../ZOLT Wavetables/U1-02.wav",
                                         "../ZOLT Wavetables/U1-03.wav"};
    std::vector<zb::change> olds;
    for (const auto& n : names) olds.push_back({false, n, filled(1000, 'o')});
    ASSERT_TRUE(t->apply(olds));
    auto file = [&](int k) { return readBytes(m.at(vst + "/ZOLT Wavetables/U1-0" + std::to_string(k) + ".wav")); };

    auto run = t->startRun(names);
    // Sent ahead, large enough to start the stream: the add that follows
    // names the same bytes by their digest alone, and they go in place.
    zb::change first{false, names[0], filled(3 << 20, 'a')};
    const auto digest = zb::sha256(first.content.data(), first.content.size());
    ASSERT_TRUE(run->prefetch(first));
    EXPECT_TRUE(first.content.empty());
    ASSERT_TRUE(run->add({false, names[0], {}, {}, digest,
                          []() -> zb::Result<zb::Bytes> { return zb::fail("not needed: sent ahead"); }, 3 << 20}));
    // Sent ahead, then added with other bytes: those win.
    zb::change second{false, names[1], filled(2000, 'x')};
    ASSERT_TRUE(run->prefetch(second));
    ASSERT_TRUE(run->add({false, names[1], filled(2000, 'b')}));
    // Sent ahead and never added: left as it was.
    zb::change third{false, names[2], filled(2000, 'y')};
    ASSERT_TRUE(run->prefetch(third));
    ASSERT_TRUE(run->finish());
    EXPECT_TRUE(file(1) == filled(3 << 20, 'a'));
    EXPECT_TRUE(file(2) == filled(2000, 'b'));
    EXPECT_TRUE(file(3) == filled(1000, 'o'));
    EXPECT_FALSE(m.stagingLeft());
    EXPECT_FALSE(m.lockLeft());
}

// The moves into different folders run side by side: one that fails is
// named, the others end before the run does, and nothing is left behind.
TEST_P(SshBatch, AMoveThatFailsBesideOthersIsNamedAndEndsTheRun) {
    ZB_REQUIRE_MPC_SIM();
    onSim m(withTools(GetParam()));
    ASSERT_TRUE(m.sim.running()) << m.sim.error();
    auto t = m.target();
    const std::vector<std::string> names{"Plugin Skins/a.png", "../ZOLT Wavetables/b.wav",
                                         "../ZOLT Wavetables/Pictures/c.png", "../ZOLT Wavetables/d.txt"};
    std::vector<zb::change> olds;
    for (const auto& n : names) olds.push_back({false, n, filled(1000, 'o')});
    ASSERT_TRUE(t->apply(olds));
    // A folder that holds a file in b.wav's place: no rename replaces it.
    const fs::path b = m.at(vst + "/ZOLT Wavetables/b.wav");
    fs::remove(b);
    fs::create_directories(b / "in");
    writeText(b / "in" / "f", "kept");

    auto run = t->startRun(names);
    for (const auto& n : names) ASSERT_TRUE(run->add({false, n, filled(2 << 20, 'n')}));
    auto st = run->finish();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message.rfind("can't write ../ZOLT Wavetables/b.wav on the MPC: ", 0), 0u)
        << st.error().message;
    EXPECT_EQ(readText(b / "in" / "f"), "kept");
    for (const auto& n : {names[0], names[2], names[3]}) {
        const auto bytes = readBytes(m.at(n.starts_with("../") ? vst + "/" + n.substr(3) : pluginPath + "/" + n));
        EXPECT_TRUE(bytes == filled(1000, 'o') || bytes == filled(2 << 20, 'n')) << n;
    }
    EXPECT_FALSE(m.stagingLeft());
    EXPECT_FALSE(m.lockLeft());

    fs::remove_all(b);
    auto again = t->startRun(names);
    for (const auto& n : names) ASSERT_TRUE(again->add({false, n, filled(2000, 'l')}));
    ASSERT_TRUE(again->finish());
    EXPECT_TRUE(readBytes(b) == filled(2000, 'l'));
    EXPECT_FALSE(m.stagingLeft());
}

// A disk that fills while the files are unpacked, or while the MPC copies a
// staged picture to where its copy goes (the picture fits once, staged; its
// copy does not).
TEST_P(SshBatch, FullDiskKeepsEveryOldFile) {
    ZB_REQUIRE_MPC_SIM();
    const zb::Bytes fresh = filled(5 << 19, 'n');
    struct fullCase {
        const char* what;
        std::string second;  // the other file besides Plugin Skins/a.png
        std::vector<zb::change> news;
        std::string prefix;
    };
    const std::vector<fullCase> cases = {
        {"while unpacking",
         "../ZOLT Wavetables/b.wav",
         {{false, "Plugin Skins/a.png", filled(3 << 20, 'n')},
          {false, "../ZOLT Wavetables/b.wav", filled(3 << 20, 'n')},
          {true, "Plugin Skins/old.png", {}}},
         "can't write "},
        {"while copying",
         "../ZOLT Wavetables/b.png",
         {{false, "Plugin Skins/a.png", fresh}, {false, "../ZOLT Wavetables/b.png", fresh, "Plugin Skins/a.png"}},
         "can't write ../ZOLT Wavetables/b.png on the MPC: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An unzip that reads files needs room for the zip beside what it
        // unpacks, so no disk lets the copy fail after the unpack did not.
        if (GetParam() == "gnu" && std::string(c.what) == "while copying") continue;
        MpcSimOptions o;
        o.storageSize = "6m";
        onSim m(withTools(GetParam(), o));
        ASSERT_TRUE(m.sim.running()) << m.sim.error();
        auto t = m.target();
        std::vector<zb::change> olds = {{false, "Plugin Skins/a.png", filled(1 << 20, 'o')},
                                        {false, c.second, filled(1 << 20, 'o')}};
        ASSERT_TRUE(t->apply(olds));
        auto st = t->apply(c.news);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().message.rfind(c.prefix, 0), 0u) << st.error().message;
        EXPECT_NE(st.error().message.find("No space left on device"), std::string::npos) << st.error().message;
        EXPECT_TRUE(readBytes(m.at(pluginPath + "/Plugin Skins/a.png")) == olds[0].content);
        EXPECT_TRUE(readBytes(m.at(vst + "/" + c.second.substr(3))) == olds[1].content);
        EXPECT_FALSE(m.stagingLeft());
    }
}

TEST_P(SshBatch, AnotherRunIsWaitedForThenRefused) {
    ZB_REQUIRE_MPC_SIM();
    onSim m(withTools(GetParam()));
    ASSERT_TRUE(m.sim.running()) << m.sim.error();
    const std::string name = "../ZOLT Wavetables/U1-01.wav";
    auto first = m.target();
    ASSERT_TRUE(first->apply(std::vector<zb::change>{{false, name, filled(1000, 'o')}}));

    // A write under way on a live connection: it holds the MPC from its
    // digests on.
    const std::vector<std::string> names{name};
    auto running = first->startRun(names);
    ASSERT_TRUE(running->add({false, name, filled(1000, 'a')}));

    auto second = m.target();
    auto st = second->apply(std::vector<zb::change>{{false, name, filled(1000, 'b')}, {false, "Plugin Skins/b.png", filled(9, 'b')}});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, "another write to this MPC is running");
    EXPECT_TRUE(readBytes(m.at(vst + "/ZOLT Wavetables/U1-01.wav")) == filled(1000, 'o'));
    EXPECT_FALSE(fs::exists(m.at(pluginPath + "/Plugin Skins/b.png")));

    ASSERT_TRUE(running->finish());
    EXPECT_TRUE(readBytes(m.at(vst + "/ZOLT Wavetables/U1-01.wav")) == filled(1000, 'a'));
    EXPECT_FALSE(m.lockLeft());
    // Once it is over, the other goes ahead.
    ASSERT_TRUE(second->apply(std::vector<zb::change>{{false, name, filled(1000, 'b')}}));
    EXPECT_TRUE(readBytes(m.at(vst + "/ZOLT Wavetables/U1-01.wav")) == filled(1000, 'b'));
}

// A wavetable folder that links to another drive: mv would copy there, and
// a copy cut short would stand under the file's own name.
TEST_P(SshBatch, FolderOnAnotherDriveIsRefusedBeforeAnyMove) {
    ZB_REQUIRE_MPC_SIM();
    onSim m(withTools(GetParam()));
    ASSERT_TRUE(m.sim.running()) << m.sim.error();
    fs::create_directories(m.sim.dir() / "nvme" / "wt");
    fs::create_directories(m.sim.dir() / "storage" / "VST2 Plugins");
    fs::create_directory_symlink("/nvme/wt", m.sim.dir() / "storage" / "VST2 Plugins" / "ZOLT Wavetables");
    auto t = m.target();
    auto st = t->apply(std::vector<zb::change>{{false, "Plugin Skins/a.png", filled(10, 'a')},
                                               {false, "../ZOLT Wavetables/U1-01.wav", filled(1 << 20, 'n')},
                                               {false, "../ZOLT Wavetables/U1-02.wav", filled(1 << 20, 'n')}});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message.rfind("can't write ../ZOLT Wavetables/U1-0", 0), 0u) << st.error().message;
    EXPECT_NE(st.error().message.find("is on another drive than the plugin folders"), std::string::npos)
        << st.error().message;
    EXPECT_FALSE(fs::exists(m.at(pluginPath + "/Plugin Skins/a.png")));
    EXPECT_TRUE(fs::is_empty(m.sim.dir() / "nvme" / "wt"));
    EXPECT_FALSE(m.stagingLeft());
    EXPECT_FALSE(m.lockLeft());
}

// Paths far longer than a command line may hold in one argument, on each
// line of the digests and the moves.
TEST_P(SshBatch, LongPathsWriteAndWriteAgain) {
    ZB_REQUIRE_MPC_SIM();
    onSim m(withTools(GetParam()));
    ASSERT_TRUE(m.sim.running()) << m.sim.error();
    const std::string deep = "/storage/" + std::string(200, 'a') + "/" + std::string(200, 'b') + "/" + std::string(200, 'c');
    const std::string base = deep + "/VST2 Plugins/ZOLT - VST - ZOLT Borva";
    std::vector<zb::change> news;
    for (int i = 0; i < 60; ++i)
        news.push_back({false, "../ZOLT Wavetables/" + std::to_string(i) + std::string(200, 'w') + ".wav",
                        filled(50000, char('A' + i % 26))});
    auto t = m.target(base);
    ASSERT_TRUE(t->apply(news));
    for (const auto& c : news)
        ASSERT_TRUE(readBytes(m.at(deep + "/VST2 Plugins/" + c.name.substr(3))) == c.content) << c.name;
    news[7].content = filled(50000, '7');
    ASSERT_TRUE(t->apply(news));
    EXPECT_TRUE(readBytes(m.at(deep + "/VST2 Plugins/" + news[7].name.substr(3))) == news[7].content);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(m.at(deep + "/VST2 Plugins"), ec))
        EXPECT_FALSE(e.path().filename().string().starts_with(".zolt-borva")) << e.path();
}

// Names that GNU's sha256sum escapes: each one's digest is still found, so
// writing the same bytes again replaces none of the files.
TEST_P(SshBatch, WritingTheSameBytesAgainReplacesNothing) {
    ZB_REQUIRE_MPC_SIM();
    onSim m(withTools(GetParam()));
    ASSERT_TRUE(m.sim.running()) << m.sim.error();
    std::vector<zb::change> news;
    for (std::string n : {"a\\b.wav", "c\nd.wav", "e\rf.wav", "g h.wav", "i\\\\n.wav", "z.wav"})
        news.push_back({false, "../ZOLT Wavetables/" + n, filled(1000 + news.size(), 'x')});
    auto t = m.target();
    auto st = t->apply(news);
    ASSERT_TRUE(st) << st.error().message;
    auto inode = [&](const zb::change& c) {
        struct stat st {};
        return ::stat(m.at(vst + "/" + c.name.substr(3)).c_str(), &st) == 0 ? st.st_ino : 0;
    };
    std::vector<ino_t> before;
    for (const auto& c : news) before.push_back(inode(c));
    ASSERT_TRUE(t->apply(news));
    for (std::size_t i = 0; i < news.size(); ++i) EXPECT_EQ(inode(news[i]), before[i]) << news[i].name << " was replaced";
}

// A sha256sum that never stops talking: the write fails with a message
// instead of taking the memory.
TEST_P(SshBatch, FloodOfOutputFailsTheWrite) {
    ZB_REQUIRE_MPC_SIM();
    onSim m(withTools(GetParam()));
    ASSERT_TRUE(m.sim.running()) << m.sim.error();
    auto t = m.target();
    ASSERT_TRUE(t->apply(std::vector<zb::change>{{false, "../ZOLT Wavetables/U1-01.wav", filled(10, 'o')}}));
    fs::path sha = m.sim.root() / "bin" / "sha256sum";
    fs::remove(sha);
    writeText(sha, "#!/bin/sh\nwhile :; do echo 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef; done\n");
    fs::permissions(sha, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    auto st = t->apply(std::vector<zb::change>{{false, "../ZOLT Wavetables/U1-01.wav", filled(10, 'n')}});
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message.find("bytes came back"), std::string::npos) << st.error().message;
    EXPECT_TRUE(readBytes(m.at(vst + "/ZOLT Wavetables/U1-01.wav")) == filled(10, 'o'));
}

// A FIFO in a file's place would keep sha256sum reading until the idle
// limit closed the connection, on every write.
TEST_P(SshBatch, FifoInAFilesPlaceIsReplaced) {
    ZB_REQUIRE_MPC_SIM();
    onSim m(withTools(GetParam()));
    ASSERT_TRUE(m.sim.running()) << m.sim.error();
    fs::create_directories(m.at(vst + "/ZOLT Wavetables"));
    ASSERT_EQ(::mkfifo(m.at(vst + "/ZOLT Wavetables/U1-01.wav").c_str(), 0644), 0);
    auto t = m.target(pluginPath, std::chrono::seconds(20));
    ASSERT_TRUE(t->apply(std::vector<zb::change>{{false, "../ZOLT Wavetables/U1-01.wav", filled(10, 'n')}}));
    EXPECT_TRUE(readBytes(m.at(vst + "/ZOLT Wavetables/U1-01.wav")) == filled(10, 'n'));
}

// An owner whose connection is gone but whose script still runs on the MPC
// (here one waiting to move a stale file into place): the next run stops
// it before clearing and writing, so it can't undo the write afterwards.
TEST_P(SshBatch, AnOwnerLeftRunningAfterADropIsStopped) {
    ZB_REQUIRE_MPC_SIM();
    onSim m(withTools(GetParam()));
    ASSERT_TRUE(m.sim.running()) << m.sim.error();
    const std::string dest = vst + "/ZOLT Wavetables/U1-01.wav";
    fs::create_directories(m.at(vst + "/ZOLT Wavetables"));
    auto c = zb::dial(m.sim.address(), "", m.keys / "known_hosts");
    ASSERT_TRUE(c) << c.error().message;
    const std::string stale =
        "echo $$ > /tmp/stale.pid; while [ ! -e /tmp/go ]; do sleep 0.1; done; echo stale > " + zb::shellQuote(dest);
    auto started = zb::run(**c, "setsid sh -c " + zb::shellQuote(stale) + " </dev/null >/dev/null 2>&1 &");
    ASSERT_EQ(started.status, 0) << started.err;
    const fs::path pidFile = m.sim.root() / "tmp" / "stale.pid";
    std::error_code ec;
    for (int i = 0; i < 1200 && (fs::file_size(pidFile, ec) == 0 || ec); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string pid = readText(pidFile);
    while (!pid.empty() && pid.back() == '\n') pid.pop_back();
    ASSERT_FALSE(pid.empty()) << "the stale script never started";
    // Its lock, as a run cut during its moves leaves it: the sshd that
    // served it is gone.
    fs::create_directories(m.at(vst + "/.zolt-borva-lock"));
    writeText(m.at(vst + "/.zolt-borva-lock/owner"), "0123456789abcdef 999999 " + pid + "\n");
    writeText(m.at(vst + "/.zolt-borva-lock/moving"), "");

    auto t = m.target();
    auto st = t->apply(std::vector<zb::change>{{false, "../ZOLT Wavetables/U1-01.wav", filled(1000, 'n')}});
    ASSERT_TRUE(st) << st.error().message;
    std::string state;
    if (std::ifstream f(m.sim.root() / "proc" / pid / "stat"); f) {
        std::string line;
        std::getline(f, line);
        state = line.substr(line.rfind(')') + 2, 1);
    }
    EXPECT_TRUE(state.empty() || state == "Z") << "the stale script still runs: " << state;
    writeText(m.sim.root() / "tmp" / "go", "");
    EXPECT_TRUE(readBytes(m.at(dest)) == filled(1000, 'n'));
    EXPECT_FALSE(m.lockLeft());
}

namespace {

// Until the last command of the lock's owner has ended on the MPC (a move
// script cut off dies at its next line of output).
void waitForTheOwnersCommand(onSim& m) {
    const fs::path owner = m.at(vst + "/.zolt-borva-lock/owner");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        std::string t, sshd, sid;
        if (std::ifstream f(owner); !(f >> t >> sshd >> sid)) return;
        std::string line;
        if (std::ifstream f(m.sim.root() / "proc" / sid / "stat"); !std::getline(f, line)) return;
        if (line.substr(line.rfind(')') + 2, 1) == "Z") return;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the cut move script " << sid << " never ended";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Writes files of new bytes and cuts the link once the first is moved,
// until a cut leaves the moves unfinished (the script may outrun a cut).
void cutDuringTheMoves(onSim& m) {
    std::vector<zb::change> olds;
    for (int i = 0; i < 120; ++i)
        olds.push_back({false, "../ZOLT Wavetables/Pictures/" + std::to_string(i) + "/p.png", filled(3000, 'o')});
    ASSERT_TRUE(m.target()->apply(olds));
    const fs::path first = m.at(vst + "/ZOLT Wavetables/Pictures/0/p.png");
    for (int round = 0; round < 5; ++round) {
        const std::size_t size = 5000 + std::size_t(round);
        std::vector<zb::change> news;
        for (const auto& c : olds) news.push_back({false, c.name, filled(size, 'n')});
        cutter cut(m.sim, [&] {
            std::error_code ec;
            return fs::file_size(first, ec) == size && !ec;
        });
        auto st = m.target()->apply(news);
        ASSERT_TRUE(cut.finish()) << "the batch ended before the link could be cut";
        waitForTheOwnersCommand(m);
        if (fs::exists(m.at(vst + "/.zolt-borva-lock/moving"))) return;
    }
    FAIL() << "in five rounds, no cut came before the moves ended";
}

}  // namespace

// What a cut during the moves leaves is said once: by the next read (or
// connect), or by the next write when it comes first, and not again once
// said or once a write has ended.
TEST_P(SshBatch, ACutDuringTheMovesIsToldOnce) {
    ZB_REQUIRE_MPC_SIM();
    for (bool readFirst : {true, false}) {
        SCOPED_TRACE(readFirst ? "read first" : "write first");
        onSim m(withTools(GetParam()));
        ASSERT_TRUE(m.sim.running()) << m.sim.error();
        cutDuringTheMoves(m);
        if (HasFatalFailure()) return;
        const std::vector<zb::change> latest{{false, "../ZOLT Wavetables/Pictures/0/p.png", filled(4000, 'l')}};
        auto writeTold = [&] {
            std::vector<std::string> told;
            auto t = m.target();
            t->tellNotes([&told](const std::string& n) { told.push_back(n); });
            auto st = t->apply(latest);
            EXPECT_TRUE(st) << st.error().message;
            EXPECT_EQ(t->takeNote(), "");
            return told;
        };
        if (readFirst) {
            EXPECT_EQ(m.target()->takeNote(), zb::cutMovesNote(false));
            EXPECT_EQ(m.target()->takeNote(), "");
            EXPECT_TRUE(writeTold().empty());
        } else {
            EXPECT_EQ(writeTold(), std::vector<std::string>{zb::cutMovesNote(true)});
            EXPECT_FALSE(m.lockLeft());
            EXPECT_EQ(m.target()->takeNote(), "");
            EXPECT_TRUE(writeTold().empty());
        }
        EXPECT_FALSE(m.stagingLeft());
        EXPECT_TRUE(readBytes(m.at(vst + "/ZOLT Wavetables/Pictures/0/p.png")) == filled(4000, 'l'));
    }
}

// A write running now, its link alive, has not been cut off: a read that
// meets its moves says nothing of them.
TEST_P(SshBatch, MovesOfALiveWriteAreNotToldAsCut) {
    ZB_REQUIRE_MPC_SIM();
    onSim m(withTools(GetParam()));
    ASSERT_TRUE(m.sim.running()) << m.sim.error();
    auto c = zb::dial(m.sim.address(), "", m.keys / "known_hosts");
    ASSERT_TRUE(c) << c.error().message;
    // Its owner line names the sshd that serves this live connection.
    const std::string L = zb::shellQuote(vst + "/.zolt-borva-lock");
    auto r = zb::run(**c, "read -r x x x x x sid x < /proc/self/stat; read -r x x x sshd x < /proc/$sid/stat; mkdir -p " +
                              L + " && echo \"0123456789abcdef $sshd $sid\" > " + L + "/owner && : > " + L + "/moving");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(m.target()->takeNote(), "");
    EXPECT_FALSE(fs::exists(m.at(vst + "/.zolt-borva-lock/told")));
}
