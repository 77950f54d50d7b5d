// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "device/slot_spec.h"
#include "mpc/connection.h"
#include "mpc/ssh_target.h"
#include "support/mpc_sim.h"
#include "support/target_contract.h"

using namespace zbtest;

namespace {

// Runs zb::sshTarget against a simulated MPC and compares what its calls report with the files
// seen from the host side. The fixture tests share one simulator and keep apart by using a drive
// folder each, while the full-disk and dropped-link tests start simulators of their own because
// they limit or break them. A target takes over the client that zb::dial returns, so limits on
// that client are set before the target is made. One command test needs no simulator, since paths
// and command text are built without a connection.
const std::string pluginPath = "VST2 Plugins/ZOLT - VST - ZOLT Borva";

zb::Bytes bytesOf(const std::string& s) { return zb::Bytes(s.begin(), s.end()); }

class SshTargetSim : public MpcSimSuite {
protected:
    // A target on /storage/<drive>/VST2 Plugins/ZOLT - VST - ZOLT Borva,
    // with the host-side folder of the same place.
    static std::pair<std::unique_ptr<zb::sshTarget>, fs::path> target(const std::string& drive) {
        // The folder is made from the host before dialling, so callers get a usable path even when
        // the dial fails and the target is null.
        auto host = sim().dir() / "storage" / drive / pluginPath;
        fs::create_directories(host);
        auto c = zb::dial(sim().address(), "", knownHosts());
        EXPECT_TRUE(c) << c.error().message;
        // A function that returns a value can't use ASSERT, so a failed dial is reported above and
        // a null target goes back for the caller to check.
        if (!c) return {nullptr, host};
        return {std::make_unique<zb::sshTarget>(std::move(*c), "/storage/" + drive + "/" + pluginPath), host};
    }
};

}  // namespace

TEST_F(SshTargetSim, MeetsTheTargetContract) {
    int n = 0;
    runTargetContract([&n] {
        // Each call gets a fresh drive (contract0, then contract1), so files left by one part of
        // the contract can't affect the next.
        auto [t, host] = target("contract" + std::to_string(n++));
        return onLocalFolder(host, std::move(t));
    });
}

TEST(SshTargetCommands, QuotedWordsOfAWrite) {
    zb::sshTarget t(nullptr, "/storage/VST2 Plugins/ZOLT - VST - ZOLT Borva");
    // The leading ".." takes away the plugin folder's own name, so the file lands in a folder
    // beside it, still under VST2 Plugins.
    auto path = t.p("../ZOLT Wavetables/U1-01.wav");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, "/storage/VST2 Plugins/ZOLT Wavetables/U1-01.wav");
    auto cmd = zb::sshTarget::writeCommand(*path, 12);
    // The order matters: make the folder, fill a .tmp file beside the target, then rename it over
    // the target. The && after mkdir keeps the rest from running when the folder can't be made,
    // and the quotes keep paths with spaces as single words.
    EXPECT_EQ(cmd.rfind("mkdir -p '/storage/VST2 Plugins/ZOLT Wavetables' && ", 0), 0u) << cmd;
    EXPECT_NE(cmd.find(" cat > '/storage/VST2 Plugins/ZOLT Wavetables/U1-01.wav.tmp' "), std::string::npos) << cmd;
    EXPECT_TRUE(cmd.ends_with(" mv -f '/storage/VST2 Plugins/ZOLT Wavetables/U1-01.wav.tmp' "
                              "'/storage/VST2 Plugins/ZOLT Wavetables/U1-01.wav'"))
        << cmd;
    EXPECT_EQ(t.where(), "the MPC: /storage/VST2 Plugins/ZOLT - VST - ZOLT Borva");
    // Without a client every operation fails with its own message.
    auto r = t.read("plugin.json");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "can't read plugin.json on the MPC: the connection to the MPC is closed");
}

TEST_F(SshTargetSim, NamesReachTheMpcIntact) {
    auto [t, host] = target("names");
    ASSERT_TRUE(t);
    // These names hold characters a shell would split, expand or run. Each file's content is its
    // own name, so bytes that end up in the wrong file show at once.
    for (const std::string name : {"it's.png", "two  spaces.png", "$HOME and ${x}.png", "`id` $(id).png",
                                   "line\nbreak.png", "'; rm -rf ~ ; '.png", "\\back\\slash.png", "-n"}) {
        SCOPED_TRACE(name);
        auto st = t->write("Plugin Skins/" + name, bytesOf(name));
        ASSERT_TRUE(st) << st.error().message;
        // Checked from the host as well as through read, because a name mangled the same way in
        // both directions would still survive the round trip.
        EXPECT_EQ(readText(host / "Plugin Skins" / name), name);
        auto back = t->read("Plugin Skins/" + name);
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(*back, bytesOf(name));
        ASSERT_TRUE(t->copyFile("Plugin Skins/" + name, "Plugin Skins/copy of " + name));
        EXPECT_EQ(readText(host / "Plugin Skins" / ("copy of " + name)), name);
    }
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(host / "Plugin Skins")) ++files;
    // Eight names, each written once and copied once, make 16 files. A higher count would mean a
    // leftover .tmp file or a name split in two.
    EXPECT_EQ(files, 16u);
}

TEST_F(SshTargetSim, FailureMessagesNameTheFileAndTheShellsWords) {
    auto [t, host] = target("messages");
    ASSERT_TRUE(t);
    auto r = t->read("Plugin Skins/user_slots.json");
    ASSERT_FALSE(r);
    // rfind with position 0 can match only at the start, so this tests a prefix; the text after
    // "cat: " may differ between tools.
    EXPECT_EQ(r.error().message.rfind("can't read Plugin Skins/user_slots.json on the MPC: cat: ", 0), 0u)
        << r.error().message;
    EXPECT_NE(r.error().message.find("No such file or directory"), std::string::npos) << r.error().message;
    EXPECT_FALSE(r.error().message.ends_with("\n"));

    writeText(host / "plugin.json", "{}");
    // A copy does not create the destination's folder, whereas a write does.
    auto c = t->copyFile("plugin.json", "No Such Folder/plugin.json");
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().message.rfind("can't copy plugin.json on the MPC: cp: ", 0), 0u) << c.error().message;

    // A file where the folder should be.
    writeText(host / "blocked", "");
    // mkdir is the first step of a write, so its message is the one reported and no data is
    // stored.
    auto w = t->write("blocked/x.png", bytesOf("x"));
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().message.rfind("can't write blocked/x.png on the MPC: mkdir: ", 0), 0u) << w.error().message;

    // Removing a file that isn't there counts as success.
    EXPECT_TRUE(t->remove("not there.png"));
    // From this base the three ".." steps lead to /storage, so the name means /storage/etc/passwd.
    // That is still refused, though a single ".." to a sibling folder is accepted elsewhere in
    // these tests.
    auto o = t->write("../../../etc/passwd", bytesOf("x"));
    ASSERT_FALSE(o);
    EXPECT_NE(o.error().message.find("outside"), std::string::npos) << o.error().message;
}

TEST(SshTargetDisk, FullDiskKeepsTheOldFile) {
    // Declared before the simulator, so it is destroyed after it and also spans the simulator's
    // shutdown.
    Watchdog hang("the writes to the simulated MPC to end", std::chrono::seconds(120));
    ZB_REQUIRE_MPC_SIM();
    MpcSimOptions o;
    o.storageSize = "1m";
    MpcSim sim(o);
    ASSERT_TRUE(sim.running()) << sim.error();
    TempDir keys;
    auto c = zb::dial(sim.address(), "", keys / "known_hosts");
    ASSERT_TRUE(c) << c.error().message;
    zb::sshTarget t(std::move(*c), "/storage/" + pluginPath);
    zb::Bytes old(600 * 1024, 'o');
    ASSERT_TRUE(t.write("../ZOLT Wavetables/U1-01.wav", old));
    // Each version fits the 1024 KiB storage alone, but the old 600 KiB and the new 700 KiB
    // together need 1300 KiB. The write fails because the old file stays in place until the new
    // one is complete.
    auto w = t.write("../ZOLT Wavetables/U1-01.wav", zb::Bytes(700 * 1024, 'n'));
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().message.rfind("can't write ../ZOLT Wavetables/U1-01.wav on the MPC: ", 0), 0u);
    EXPECT_NE(w.error().message.find("No space left on device"), std::string::npos) << w.error().message;
    auto back = t.read("../ZOLT Wavetables/U1-01.wav");
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_TRUE(*back == old);
    // Looked up through the simulator's own root, which shows its mounts. The part must be gone or
    // it would keep the disk full for the steps below.
    EXPECT_FALSE(fs::exists(sim.root() / "storage/VST2 Plugins/ZOLT Wavetables/U1-01.wav.tmp"));
    // The same for a copy onto a file that is there.
    ASSERT_TRUE(t.write("Plugin Skins/small.png", zb::Bytes(100 * 1024, 's')));
    // 600 and 100 KiB are in use, leaving at most 324 KiB for a copy that needs 600. The 100 KiB
    // file must come through whole.
    auto cp = t.copyFile("../ZOLT Wavetables/U1-01.wav", "Plugin Skins/small.png");
    ASSERT_FALSE(cp);
    EXPECT_EQ(cp.error().message.rfind("can't copy ../ZOLT Wavetables/U1-01.wav on the MPC: ", 0), 0u);
    auto small = t.read("Plugin Skins/small.png");
    ASSERT_TRUE(small);
    EXPECT_EQ(small->size(), 100u * 1024);
}

TEST(SshTargetDrop, BrokenConnectionMidWriteLeavesTheOldFile) {
    Watchdog hang("the writes to the simulated MPC to end", std::chrono::seconds(120));
    ZB_REQUIRE_MPC_SIM();
    MpcSim sim;
    ASSERT_TRUE(sim.running()) << sim.error();
    TempDir keys;
    auto c = zb::dial(sim.address(), "", keys / "known_hosts");
    ASSERT_TRUE(c) << c.error().message;
    zb::sshTarget t(std::move(*c), "/storage/" + pluginPath);
    auto file = sim.dir() / "storage" / "VST2 Plugins" / "ZOLT Wavetables" / "U1-01.wav";
    zb::Bytes old(100 * 1024, 'o');
    ASSERT_TRUE(t.write("../ZOLT Wavetables/U1-01.wav", old));

    // Cut the link once part of the new file has arrived.
    std::atomic<bool> done{false}, dropped{false};
    // The cutter polls the growing .tmp file from the host, as the main thread is blocked inside
    // write.
    std::thread cutter([&] {
        auto tmp = file;
        tmp += ".tmp";
        while (!done) {
            std::error_code ec;
            // On an error file_size returns the largest possible value, which would pass the size
            // test while the file doesn't exist yet. The check of ec is what rules that out.
            if (fs::file_size(tmp, ec) > 1024 * 1024 && !ec) {
                sim.dropConnections();
                dropped = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // 128 MiB leaves plenty still to send when the cutter sees the first MiB arrive.
    auto w = t.write("../ZOLT Wavetables/U1-01.wav", zb::Bytes(128 * 1024 * 1024, 'n'));
    // Set before the join, or a write that ended early would leave the cutter looping forever.
    done = true;
    cutter.join();
    ASSERT_TRUE(dropped) << "the write ended before the link could be cut";
    ASSERT_FALSE(w);
    const std::string prefix = "can't write ../ZOLT Wavetables/U1-01.wav on the MPC: ";
    EXPECT_EQ(w.error().message.rfind(prefix, 0), 0u) << w.error().message;
    // A message longer than the prefix shows that some reason follows it, without fixing the
    // reason's wording.
    EXPECT_GT(w.error().message.size(), prefix.size()) << w.error().message;

    // Every later operation fails with its message and the client's reason.
    struct Op {
        std::string prefix;
        zb::Status st;
    };
    auto rd = t.read("plugin.json");
    // The list is built in order before the first pass, so all the operations have already run
    // when checking starts. The read's result is turned into a Status to fit beside the others.
    for (const auto& op : std::vector<Op>{
             {"can't read plugin.json on the MPC: ", rd ? zb::Status() : zb::Status(zb::fail(rd.error()))},
             {"can't write a.png on the MPC: ", t.write("a.png", bytesOf("a"))},
             {"can't remove a.png on the MPC: ", t.remove("a.png")},
             {"can't copy a.png on the MPC: ", t.copyFile("a.png", "b.png")}}) {
        ASSERT_FALSE(op.st) << op.prefix;
        EXPECT_EQ(op.st.error().message.rfind(op.prefix, 0), 0u) << op.st.error().message;
        EXPECT_GT(op.st.error().message.size(), op.prefix.size()) << op.st.error().message;
    }
    // Reading the plugin's files says the link failed, not that they are
    // missing (which would send the user to pick another folder).
    auto spec = zb::readSpec(t);
    ASSERT_FALSE(spec);
    EXPECT_EQ(spec.error().message.rfind("can't read plugin.json on the MPC: ", 0), 0u) << spec.error().message;

    // The remote side finishes on its own: the old file stays, the part goes.
    auto tmp = file;
    tmp += ".tmp";
    // Under load the MPC side can take a while to see the end of its input.
    for (int i = 0; i < 600 && fs::exists(tmp); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The wait above gives up after 600 rounds of 50 ms, about 30 seconds, so a part that never
    // goes away fails here.
    EXPECT_FALSE(fs::exists(tmp));
    EXPECT_TRUE(readBytes(file) == old);
}

TEST(OpenConnection, UsbOrSsh) {
    TempDir tmp;
    // The first field selects a local folder. P is never created, so opening does not require the
    // folder to exist.
    auto usb = zb::open(zb::connection{true, (tmp / "P").string(), "", ""}, tmp / "known_hosts");
    ASSERT_TRUE(usb);
    EXPECT_EQ((*usb)->where(), (tmp / "P").string());

    // The "/24" suffix makes this a network range and not a host address, so it is refused with a
    // hint for the user.
    auto bad = zb::open(zb::connection{false, "/storage/P", "192.168.1.50/24", ""}, tmp / "known_hosts");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "Enter the MPC's IP address (for example 192.168.1.50)");

    // The checks above need no simulator, so they come before this requirement.
    ZB_REQUIRE_MPC_SIM();
    MpcSim sim;
    ASSERT_TRUE(sim.running()) << sim.error();
    auto ssh = zb::open(zb::connection{false, "/storage/" + pluginPath, sim.address(), ""}, tmp / "known_hosts");
    ASSERT_TRUE(ssh) << ssh.error().message;
    EXPECT_EQ((*ssh)->where(), "the MPC: /storage/" + pluginPath);
    // Created only after open has succeeded: the connection does not depend on the plugin folder
    // being there.
    fs::create_directories(sim.dir() / "storage" / pluginPath);
    writeText(sim.dir() / "storage" / pluginPath / "plugin.json", "{\"v\":1}");
    auto r = (*ssh)->read("plugin.json");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, bytesOf("{\"v\":1}"));
    (*ssh)->close();
    EXPECT_FALSE((*ssh)->read("plugin.json"));
}

TEST_F(SshTargetSim, ReadOfAFifoEndsWithAMessage) {
    auto [t, host] = target("fifo");
    ASSERT_TRUE(t);
    // Nobody writes to this FIFO, so the cat that reads it blocks without output or end, like an
    // MPC that has gone silent.
    ASSERT_EQ(::mkfifo((host / "mpc-plugin.json").c_str(), 0644), 0);
    auto c = zb::dial(sim().address(), "", knownHosts());
    ASSERT_TRUE(c) << c.error().message;
    (*c)->setIdleLimit(std::chrono::milliseconds(500));
    // A second client is used because the idle limit is set on the client before the target takes
    // it. The 500 ms limit appears in the message as 0.5 seconds.
    zb::sshTarget slow(std::move(*c), "/storage/fifo/" + pluginPath);
    auto r = slow.read("mpc-plugin.json");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "can't read mpc-plugin.json on the MPC: nothing came from the MPC for 0.5 seconds, "
                                 "so the connection was closed");
    // The connection is gone, as after a dropped link.
    auto w = slow.write("a.png", bytesOf("a"));
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().message, "can't write a.png on the MPC: the connection to the MPC is closed");
    EXPECT_FALSE(fs::exists(host / "a.png"));
    // The cat given up on is not left waiting on the MPC.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        std::string waiting;
        std::error_code ec;
        for (const auto& d : fs::directory_iterator(sim().root() / "proc", ec)) {
            std::string cmd = readText(d.path() / "cmdline"), stat = readText(d.path() / "stat");
            // The process name in stat is in parentheses and may itself contain one, so the search
            // starts from the last. In "41 (cat) Z 1" the character two places after it is Z: a
            // process that has ended but not been reaped, which no longer holds the FIFO.
            bool zombie = stat.rfind(')') != std::string::npos && stat.substr(stat.rfind(')') + 2, 1) == "Z";
            if (!zombie && cmd.find("/storage/fifo/") != std::string::npos) waiting = d.path().filename().string();
        }
        if (waiting.empty()) break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "process " << waiting << " still reads the FIFO";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Let a cat still waiting on the MPC go, should one be.
    int fd = ::open((host / "mpc-plugin.json").c_str(), O_WRONLY | O_NONBLOCK);
    // A non-blocking open for writing succeeds only if something has the FIFO open for reading;
    // closing it then gives that reader its end of file.
    if (fd >= 0) ::close(fd);
}
