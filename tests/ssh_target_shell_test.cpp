// The SSH target's kept shell: contents share one stream with the requests,
// so these check that no content is ever taken for a request, that a failed
// write leaves the stream in step, and that an MPC whose tools can't do it
// still gets every file through a session per command.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "mpc/ssh_target.h"
#include "support/mpc_sim.h"

using namespace zbtest;

namespace {

const std::string pluginPath = "VST2 Plugins/ZOLT - VST - ZOLT Borva";

zb::Bytes bytesOf(const std::string& s) { return zb::Bytes(s.begin(), s.end()); }

zb::Bytes pattern(std::size_t n, unsigned seed) {
    zb::Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 2654435761u + seed) >> 11);
    return b;
}

int sessionsStarted(const MpcSim& sim) {
    std::ifstream log(sim.dir() / "sim" / "sshd.log");
    std::string line;
    int n = 0;
    while (std::getline(log, line))
        if (line.find("Starting session:") != std::string::npos) ++n;
    return n;
}

struct Fixture {
    MpcSim sim;
    TempDir keys;
    std::unique_ptr<zb::sshTarget> t;
    fs::path host;  // the plugin folder as seen from here

    bool start() {
        if (!sim.running()) return false;
        host = sim.dir() / "storage" / pluginPath;
        fs::create_directories(host);
        auto c = zb::dial(sim.address(), "", keys / "known_hosts");
        if (!c) return false;
        t = std::make_unique<zb::sshTarget>(std::move(*c), "/storage/" + pluginPath);
        return true;
    }
};

}  // namespace

TEST(SshTargetShell, ContentsThatLookLikeRequestsStayContents) {
    ZB_REQUIRE_MPC_SIM();
    Fixture f;
    ASSERT_TRUE(f.start()) << f.sim.error();
    writeText(f.host / "canary.txt", "alive");
    const std::string canary = "/storage/" + pluginPath + "/canary.txt";
    const std::vector<std::string> contents = {
        "go\n",
        "\n",
        "r\n" + canary + "\n",
        "go\nr\n" + canary + "\nr\n" + canary + "\n",
        "w\n/storage\n" + canary + "\n1\nxgo\n",
        "c\n/etc/passwd\n" + canary + "\n",
        "$(rm -f '" + canary + "'); `rm -f '" + canary + "'`\n",
        "zb0000000000000000 S 0\n",
    };
    for (std::size_t i = 0; i < contents.size(); ++i) {
        const std::string name = "looks/" + std::to_string(i) + ".bin";
        ASSERT_TRUE(f.t->write(name, bytesOf(contents[i]))) << i;
        EXPECT_EQ(readText(f.host / name), contents[i]) << i;
        EXPECT_FALSE(fs::exists(f.host / (name + ".tmp"))) << i;
    }
    EXPECT_EQ(readText(f.host / "canary.txt"), "alive");
}

TEST(SshTargetShell, SizesAroundTheBlockSizeArriveIntact) {
    ZB_REQUIRE_MPC_SIM();
    Fixture f;
    ASSERT_TRUE(f.start()) << f.sim.error();
    const int before = sessionsStarted(f.sim);
    const std::size_t sizes[] = {0, 1, 65535, 65536, 65537, 3 * 65536 + 3, 2097196, 10, 0};
    unsigned seed = 1;
    for (std::size_t size : sizes) {
        auto content = pattern(size, seed++);
        ASSERT_TRUE(f.t->write("../ZOLT Wavetables/U1-01.wav", content)) << size;
        EXPECT_TRUE(readBytes(f.sim.dir() / "storage/VST2 Plugins/ZOLT Wavetables/U1-01.wav") == content) << size;
        ASSERT_TRUE(f.t->remove("gone.png")) << size;
    }
    // All of it went through the one kept shell, not a session per file.
    EXPECT_LE(sessionsStarted(f.sim) - before, 1);
}

TEST(SshTargetShell, AFailedWriteKeepsTheStreamInStep) {
    ZB_REQUIRE_MPC_SIM();
    Fixture f;
    ASSERT_TRUE(f.start()) << f.sim.error();
    writeText(f.host / "blocked", "a file, not a folder");
    writeText(f.host / "canary.txt", "alive");
    // The content of the refused file must be skipped, not run as requests.
    const std::string requests = "r\n/storage/" + pluginPath + "/canary.txt\n";
    std::string refused;
    while (refused.size() < 200 * 1024) refused += requests;
    for (int round = 0; round < 2; ++round) {
        auto w = f.t->write("blocked/x.png", bytesOf(refused));
        ASSERT_FALSE(w);
        EXPECT_EQ(w.error().message.rfind("can't write blocked/x.png on the MPC: mkdir: ", 0), 0u)
            << w.error().message;
        auto content = pattern(100000 + round, 7);
        ASSERT_TRUE(f.t->write("after.bin", content));
        EXPECT_TRUE(readBytes(f.host / "after.bin") == content);
    }
    auto cp = f.t->copyFile("missing.png", "Plugin Skins/x.png");
    ASSERT_FALSE(cp);
    EXPECT_EQ(cp.error().message.rfind("can't copy missing.png on the MPC: cp: ", 0), 0u) << cp.error().message;
    ASSERT_TRUE(f.t->copyFile("after.bin", "copy.bin"));
    EXPECT_TRUE(readBytes(f.host / "copy.bin") == readBytes(f.host / "after.bin"));
    EXPECT_EQ(readText(f.host / "canary.txt"), "alive");
}

TEST(SshTargetShell, NamesWithALineBreakStillWork) {
    ZB_REQUIRE_MPC_SIM();
    Fixture f;
    ASSERT_TRUE(f.start()) << f.sim.error();
    ASSERT_TRUE(f.t->write("two\nlines.png", bytesOf("x\ny")));
    EXPECT_EQ(readText(f.host / "two\nlines.png"), "x\ny");
    ASSERT_TRUE(f.t->copyFile("two\nlines.png", "copy\nof.png"));
    EXPECT_EQ(readText(f.host / "copy\nof.png"), "x\ny");
    ASSERT_TRUE(f.t->remove("two\nlines.png"));
    EXPECT_FALSE(fs::exists(f.host / "two\nlines.png"));
}

// An MPC whose dd reads ahead like cat: the kept shell must not carry
// contents, and every file still arrives whole.
TEST(SshTargetShell, WithoutAnExactDdContentsGoASessionEach) {
    ZB_REQUIRE_MPC_SIM();
    Fixture f;
    ASSERT_TRUE(f.start()) << f.sim.error();
    const fs::path dd = f.sim.root() / "bin" / "dd";
    fs::remove(dd);
    writeText(dd, "#!/bin/sh\nexec cat\n");
    fs::permissions(dd, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);

    const int before = sessionsStarted(f.sim);
    for (std::size_t size : {std::size_t(0), std::size_t(5), std::size_t(300000)}) {
        auto content = pattern(size, unsigned(size));
        ASSERT_TRUE(f.t->write("Plugin Skins/a.png", content)) << size;
        EXPECT_TRUE(readBytes(f.host / "Plugin Skins/a.png") == content) << size;
    }
    ASSERT_TRUE(f.t->remove("Plugin Skins/a.png"));
    EXPECT_FALSE(fs::exists(f.host / "Plugin Skins/a.png"));
    // The kept shell for removals and copies, and a session per write.
    EXPECT_GE(sessionsStarted(f.sim) - before, 3);
}
