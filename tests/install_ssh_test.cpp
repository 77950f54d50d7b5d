// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <random>

#include "common/quote.h"
#include "http-sim/release_zip.h"
#include "install/borva_zip.h"
#include "install/install_ssh.h"
#include "mpc/ssh.h"
#include "mpc/ssh_target.h"
#include "support/mpc_sim.h"

using namespace zb;
using namespace zbtest;

namespace {

// Installs the plugin on a simulated MPC over SSH and checks both the answer and the files left on
// its drives. The usual path is to build a checked zip with release, lay down an older plugin with
// oldPlugin, call installSSH, then read the drives directly from the host. Failure tests take a
// snapshot beforehand, so a half-done change shows up as a difference between two maps. The
// InstallSSH fixture shares one simulator, so its SetUp has to empty /storage and connect anew;
// tests that need a small disk, an extra mount or a different mv start simulators of their own.
const std::string P = "ZOLT - VST - ZOLT Borva";
// This is the path as the MPC sees it, for calls and messages. The same folder is read from the
// host below storage() or sim.root().
const std::string storageP = "/storage/VST2 Plugins/" + P;

// The standard fixes mt19937's output, so the same length and seed give the same bytes again and a
// test can recompute the expected content instead of keeping it. Random bytes also don't shrink
// when compressed, so a payload's size holds inside a zip too.
std::string noise(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

// A release whose zip is larger than one send buffer, so it goes in pieces.
borvaZip release(const fs::path& dir, const std::string& version = "1.5.0", std::size_t payload = 600 * 1024,
                 const std::string& prefix = P + "/") {
    auto items = releaseItems(version, "aarch64", prefix);
    items.push_back({prefix + "payload.bin", noise(payload, 7)});
    makeZip(dir / "r.zip", items);
    // The record describes the zip as it is at this moment. Tests that change or remove the file
    // at z.Path afterwards count on the record staying as it was.
    auto z = checkBorvaZip(dir / "r.zip", 2);
    EXPECT_TRUE(z) << z.error().message;
    // ASSERT macros return without a value and can't be used in a function that returns one, so a
    // failed check is recorded by EXPECT and the caller gets an empty record.
    return z ? *z : borvaZip{};
}

// The file only-in-old.txt is the marker: it is gone after a good install, which shows the folder
// was replaced and not written over, and still there after a failed one.
void oldPlugin(const fs::path& folder) {
    fs::create_directories(folder / "Plugin Skins");
    writeText(folder / "plugin.json", pluginJson("ZOLT Borva"));
    writeText(folder / "mpc-plugin.json", versionJson("1.0.0", "aarch64"));
    writeText(folder / "only-in-old.txt", "old");
}

// Folders are entered as "<dir>", so an empty folder that appears or vanishes counts as a change
// too. The root must exist, because the iterator throws otherwise.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root))
        out[e.path().lexically_relative(root).string()] = e.is_regular_file() ? readText(e.path()) : "<dir>";
    return out;
}

class InstallSSH : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Where the simulator can't run, sim_ stays null. Deleting a null pointer does nothing, so
        // the teardown needs no check.
        if (mpcSimUnavailable().empty()) sim_ = new MpcSim();
    }
    static void TearDownTestSuite() {
        delete sim_;
        sim_ = nullptr;
    }
    void SetUp() override {
        // This must stay ahead of every use of sim_, which is null when the simulator is
        // unavailable.
        ZB_REQUIRE_MPC_SIM();
        ASSERT_TRUE(sim_->running()) << sim_->error();
        // Each test starts from an empty /storage.
        for (auto& e : fs::directory_iterator(storage())) fs::remove_all(e.path());
        // The fixture object is new for each test, so known_hosts lies in a fresh folder and no
        // host key carries over from another test.
        auto c = dial(sim_->address(), "", keys_ / "known_hosts");
        ASSERT_TRUE(c) << c.error().message;
        client_ = std::move(*c);
    }
    fs::path storage() const { return sim_->dir() / "storage"; }
    // What the MPC's drives hold; the simulator's own log and login records
    // change with every connection and are left out.
    std::map<std::string, std::string> drives() const {
        std::map<std::string, std::string> all;
        // The drive's name goes in front of each key, so equal paths on two drives stay apart:
        // "VST2 Plugins" becomes "storage/VST2 Plugins" on one and "nvme/VST2 Plugins" on another.
        for (const char* d : {"storage", "nvme", "sdcard", "media", "mnt"})
            for (auto& [k, v] : snapshot(sim_->dir() / d)) all[std::string(d) + "/" + k] = v;
        return all;
    }

    static MpcSim* sim_;
    TempDir keys_;
    TempDir local_;
    // Members are destroyed in reverse order, so the connection goes before the temporary folders
    // declared above it.
    sshClientPtr client_;
};

MpcSim* InstallSSH::sim_ = nullptr;

}  // namespace

TEST_F(InstallSSH, FreshInstallMakesVST2PluginsAndLeavesNoStaging) {
    auto z = release(local_.path());
    std::vector<double> seen;
    auto got = installSSH(*client_, z, storageP, [&](double f) { seen.push_back(f); });
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, storageP);
    auto installed = storage() / "VST2 Plugins" / P;
    EXPECT_EQ(readText(installed / "mpc-plugin.json"), versionJson("1.5.0", "aarch64"));
    EXPECT_EQ(readText(installed / "payload.bin"), noise(600 * 1024, 7));
    EXPECT_TRUE(fs::exists(installed / "Plugin Skins" / "user_slots.json"));
    EXPECT_FALSE(fs::exists(storage() / ".zolt-borva-install"));
    // The 600 KiB payload goes in several pieces, hence at least three reports. The assertion also
    // has to come before seen.back(), which is undefined on an empty vector.
    ASSERT_GE(seen.size(), 3u);
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]);
    EXPECT_DOUBLE_EQ(seen.back(), 1.0);
}

// A write under way holds the MPC: an update waits, then leaves it alone,
// so the write's moves can't re-create the plugin folder between the two
// renames of the swap. Once the write is over, the update goes ahead.
TEST_F(InstallSSH, UpdateDuringAWriteIsRefusedThenGoesAhead) {
    oldPlugin(storage() / "VST2 Plugins" / P);
    // The write gets a connection of its own, which sshTarget takes over, so it competes with the
    // install on client_ as a second program would.
    auto c = dial(sim_->address(), "", keys_ / "known_hosts");
    ASSERT_TRUE(c) << c.error().message;
    sshTarget t(std::move(*c), storageP);
    const std::vector<std::string> names{"Plugin Skins/a.png"};
    auto write = t.startRun(names);
    ASSERT_TRUE(write->add({false, names[0], Bytes(10, 'a')}));

    // Taken while the run is open, so it includes what the run itself has put on the drives. The
    // refused install must leave that alone as well.
    auto before = drives();
    auto z = release(local_.path(), "1.6.0", 1000);
    auto got = installSSH(*client_, z, storageP, nullptr);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "installing on the MPC failed (another write to this MPC is running): nothing was changed");
    EXPECT_EQ(drives(), before);

    // Only finish ends the run. The same client_ and zip are then used again, which shows that the
    // refusal spoiled neither of them.
    ASSERT_TRUE(write->finish());
    EXPECT_EQ(readText(storage() / "VST2 Plugins" / P / "Plugin Skins" / "a.png"), std::string(10, 'a'));
    got = installSSH(*client_, z, storageP, nullptr);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(readText(storage() / "VST2 Plugins" / P / "Presets" / "Init.fxp"), "preset 1.6.0");
    EXPECT_FALSE(fs::exists(storage() / "VST2 Plugins" / ".zolt-borva-lock"));
}

TEST_F(InstallSSH, UpdateReplacesTheFolderWholeAndLeavesItsNeighbours) {
    oldPlugin(storage() / "VST2 Plugins" / P);
    fs::create_directories(storage() / "VST2 Plugins" / "ZOLT Wavetables");
    writeText(storage() / "VST2 Plugins" / "ZOLT Wavetables" / "U1-01.wav", "user wave");
    writeText(storage() / "other.txt", "beside");
    auto z = release(local_.path(), "1.6.0", 1000);
    // The trailing slash must not change the target: the path returned is storageP without it.
    auto got = installSSH(*client_, z, storageP + "/", nullptr);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, storageP);
    EXPECT_FALSE(fs::exists(storage() / "VST2 Plugins" / P / "only-in-old.txt"));
    EXPECT_EQ(readText(storage() / "VST2 Plugins" / P / "Presets" / "Init.fxp"), "preset 1.6.0");
    EXPECT_EQ(readText(storage() / "VST2 Plugins" / "ZOLT Wavetables" / "U1-01.wav"), "user wave");
    EXPECT_EQ(readText(storage() / "other.txt"), "beside");
    EXPECT_FALSE(fs::exists(storage() / ".zolt-borva-install"));
}

TEST_F(InstallSSH, NestedPrefixAndAPathWithASingleQuote) {
    // If the path reached a remote shell badly quoted, the single quote would end the string early
    // or $HOME would be expanded, and the plugin would land in another folder than the one read
    // below.
    const std::string folder = "/storage/it's \"VST\" $HOME/" + P;
    // The whole prefix is dropped on install: "a/b/", the plugin folder's name and "/plugin.json"
    // end up as plugin.json directly in the target, with no folder "a".
    auto z = release(local_.path(), "1.5.0", 1000, "a/b/" + P + "/");
    auto got = installSSH(*client_, z, folder, nullptr);
    ASSERT_TRUE(got) << got.error().message;
    auto installed = storage() / "it's \"VST\" $HOME" / P;
    EXPECT_TRUE(fs::exists(installed / "plugin.json"));
    EXPECT_FALSE(fs::exists(installed / "a"));
    EXPECT_FALSE(fs::exists(storage() / ".zolt-borva-install"));
}

TEST_F(InstallSSH, ADigestMismatchInstallsNothing) {
    oldPlugin(storage() / "VST2 Plugins" / P);
    auto before = snapshot(storage());
    auto z = release(local_.path());
    // The file changes while it is sent, after its digest was taken.
    bool changed = false;
    auto got = installSSH(*client_, z, storageP, [&](double) {
        // The callback runs for each report, but only the first changes the file, while later
        // pieces are still to be sent.
        if (changed) return;
        changed = true;
        std::fstream f(z.Path, std::ios::in | std::ios::out | std::ios::binary);
        // Eight bytes are overwritten 100 bytes before the end, so the length stays the same and a
        // size check alone would not notice. Opening with both in and out keeps the stream from
        // emptying the file.
        f.seekp(-100, std::ios::end);
        f.write("tampered", 8);
    });
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message,
              "the copy on the MPC does not match the download: nothing was installed. Try again");
    EXPECT_EQ(snapshot(storage()), before);
}

TEST_F(InstallSSH, AnUnpackFailureWithoutTextGivesItsCode) {
    oldPlugin(storage() / "VST2 Plugins" / P);
    auto before = snapshot(storage());
    auto z = release(local_.path(), "1.5.0", 1000);
    // The zip changed after it was checked: no plugin.json where the record says.
    makeZip(z.Path, {{P + "/", "", 040755}, {P + "/readme.txt", "no plugin here"}});
    auto got = installSSH(*client_, z, storageP, nullptr);
    ASSERT_FALSE(got);
    // The brackets normally hold the reason as text; with none to show, the exit code takes its
    // place.
    EXPECT_EQ(got.error().message, "installing on the MPC failed (code 1): nothing was changed");
    EXPECT_EQ(snapshot(storage()), before);
}

TEST_F(InstallSSH, BadNamesAndLinksAreRefusedBeforeAnythingIsSent) {
    struct Case {
        ZipItem extra;
        std::string why;
    };
    // Each entry is added to an otherwise complete release, so it alone causes the refusal. The
    // last one's mode 0120777 marks a symbolic link with permissions 0777, and its data, "/etc",
    // is the link's target.
    std::vector<Case> cases = {
        {{"../evil.txt", "x"}, "the zip has a bad file name \"../evil.txt\""},
        {{P + "/../../evil.txt", "x"}, "the zip has a bad file name " + zb::quoted(P + "/../../evil.txt")},
        {{"/tmp/evil.txt", "x"}, "the zip has a bad file name \"/tmp/evil.txt\""},
        {{P + "\\evil.txt", "x"}, "the zip has a bad file name " + zb::quoted(P + "\\evil.txt")},
        {{P + "/lib", "/etc", 0120777}, "the zip has a symbolic link " + zb::quoted(P + "/lib")},
    };
    oldPlugin(storage() / "VST2 Plugins" / P);
    auto before = drives();
    for (const auto& c : cases) {
        auto items = releaseItems();
        items.push_back(c.extra);
        makeZip(local_ / "bad.zip", items);
        auto z = checkBorvaZip(local_ / "bad.zip", 2);
        // checkBorvaZip accepts these zips, so the refusal below comes from installSSH itself.
        ASSERT_TRUE(z) << z.error().message;
        int reports = 0;
        auto got = installSSH(*client_, *z, storageP, [&](double) { ++reports; });
        ASSERT_FALSE(got) << c.extra.name;
        EXPECT_EQ(got.error().message, "installing on the MPC failed (" + c.why + "): nothing was changed");
        // Progress is reported while sending, so zero reports together with unchanged drives show
        // that the refusal came first.
        EXPECT_EQ(reports, 0);
        EXPECT_EQ(drives(), before) << c.extra.name;
    }
}

TEST_F(InstallSSH, NoProgressWithoutASize) {
    auto z = release(local_.path());
    // Without a total there is no fraction to report. The install must still succeed, with the
    // callback left uncalled.
    z.Size = 0;
    int reports = 0;
    auto got = installSSH(*client_, z, storageP, [&](double) { ++reports; });
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(reports, 0);
}

TEST_F(InstallSSH, AMissingZipIsTheLocalError) {
    auto z = release(local_.path());
    fs::remove(z.Path);
    auto got = installSSH(*client_, z, storageP, nullptr);
    ASSERT_FALSE(got);
    // The local open error comes back as it is, without the "on the MPC failed" wording, since the
    // MPC had no part in it.
    EXPECT_EQ(got.error().message, "open " + z.Path.string() + ": no such file or directory");
    EXPECT_TRUE(fs::is_empty(storage()));
}

TEST_F(InstallSSH, ADroppedConnectionLeavesTheOldPluginAndTheNextInstallCleansUp) {
    oldPlugin(storage() / "VST2 Plugins" / P);
    // Only the plugin's parent folder is compared, because the staging folder directly in /storage
    // may outlast a connection that is gone.
    auto oldFiles = snapshot(storage() / "VST2 Plugins");
    auto z = release(local_.path(), "1.5.0", 4 * 1024 * 1024);
    std::atomic<bool> dropped = false;
    auto got = installSSH(*client_, z, storageP, [&](double f) {
        // Only the first report above 0.2 cuts the connections, as exchange gives false just once.
        // With a 4 MiB payload most of the zip is still unsent then.
        if (f > 0.2 && !dropped.exchange(true)) sim_->dropConnections();
    });
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().message.starts_with("sending ZOLT Borva to the MPC failed (")) << got.error().message;
    // The run lock stays until the next run finds its owner gone.
    auto after = snapshot(storage() / "VST2 Plugins");
    std::erase_if(after, [](const auto& e) { return e.first.starts_with(".zolt-borva-lock"); });
    EXPECT_EQ(after, oldFiles);

    // The drop also ended client_'s connection, so the next install needs a new one.
    auto again = dial(sim_->address(), "", keys_ / "known_hosts");
    ASSERT_TRUE(again) << again.error().message;
    auto ok = installSSH(**again, z, storageP, nullptr);
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_FALSE(fs::exists(storage() / "VST2 Plugins" / P / "only-in-old.txt"));
    EXPECT_FALSE(fs::exists(storage() / ".zolt-borva-install"));
    EXPECT_FALSE(fs::exists(storage() / "VST2 Plugins" / ".zolt-borva-lock"));
}

TEST(InstallSSHFullDisk, TheOldPluginStaysWhenTheMPCRunsOutOfSpace) {
    ZB_REQUIRE_MPC_SIM();
    struct Case {
        std::size_t payload;
        std::string start;  // of the message
    };
    // /storage holds 1 MiB: the first zip can't even be sent, the second
    // arrives but doesn't fit unpacked beside its upload.
    std::vector<Case> cases = {{1200 * 1024, "sending ZOLT Borva to the MPC failed ("},
                               {600 * 1024, "installing on the MPC failed ("}};
    for (const auto& c : cases) {
        MpcSimOptions o;
        o.storageSize = "1m";
        MpcSim sim(o);
        ASSERT_TRUE(sim.running()) << sim.error();
        TempDir keys, local;
        auto storage = sim.root() / "storage";
        oldPlugin(storage / "VST2 Plugins" / P);
        auto before = snapshot(storage);
        // The payload doesn't compress, so its size decides. 1200 KiB is more than the 1024 KiB
        // disk; 600 KiB fits once, but the upload and its unpacked copy need about 1200 KiB
        // together.
        auto z = release(local.path(), "1.5.0", c.payload);
        auto cl = dial(sim.address(), "", keys / "known_hosts");
        ASSERT_TRUE(cl) << cl.error().message;
        auto got = installSSH(**cl, z, storageP, nullptr);
        ASSERT_FALSE(got) << c.payload;
        EXPECT_TRUE(got.error().message.starts_with(c.start)) << got.error().message;
        EXPECT_NE(got.error().message.find("No space left on device"), std::string::npos) << got.error().message;
        // Equality also means the partial upload and the staging folder were removed, although the
        // disk was full.
        EXPECT_EQ(snapshot(storage), before);
    }
}

// "VST2 Plugins" as a small file system of its own: both moves of the swap
// cross file systems, so they copy, and the new folder doesn't fit.
TEST(InstallSSHSwap, TheOldPluginIsNeverRemovedWithTheStagingFolder) {
    ZB_REQUIRE_MPC_SIM();
    MpcSim sim;
    ASSERT_TRUE(sim.running()) << sim.error();
    auto pid = run({std::string(ZB_SOURCE_DIR) + "/tests/mpc-sim/mpc-sim", "pid", sim.dir().string()});
    std::string sshd = pid.out.substr(0, pid.out.find_first_of(" \n"));
    fs::create_directories(sim.dir() / "storage" / "VST2 Plugins");
    // nsenter with -m runs mount in the mount namespace of the simulator's process, so the
    // simulated MPC sees the new file system. It has to be mounted before the old plugin is
    // written, or it would hide those files.
    auto m = run({"nsenter", "-t", sshd, "-m", "mount", "-t", "tmpfs", "-o", "size=256k", "vst2",
                  (sim.dir() / "root" / "storage" / "VST2 Plugins").string()});
    ASSERT_EQ(m.status, 0) << m.err;
    auto vst = sim.root() / "storage" / "VST2 Plugins";
    oldPlugin(vst / P);
    // The 200 KiB file fits in the 256 KiB file system, but the new 600 KiB payload does not. Its
    // content is compared in full later, so a half-copied old plugin would be noticed.
    writeText(vst / P / "big-old.bin", noise(200 * 1024, 3));
    TempDir keys, local;
    auto z = release(local.path(), "1.5.0", 600 * 1024);
    auto cl = dial(sim.address(), "", keys / "known_hosts");
    ASSERT_TRUE(cl) << cl.error().message;
    auto got = installSSH(**cl, z, storageP, nullptr);
    ASSERT_FALSE(got);
    // Kept out of the staging folder, or in it when even that move fails.
    const std::string says = "is kept in ";
    const auto at = got.error().message.rfind(says);
    // The path is the last thing in the message, so everything after the phrase is taken. Without
    // the phrase kept is empty, and the last branch expects the old plugin in its place.
    const std::string kept = at == std::string::npos ? "" : got.error().message.substr(at + says.size());
    if (kept == "/storage/.zolt-borva-install/old" || kept.starts_with("/storage/.zolt-borva-kept-")) {
        EXPECT_TRUE(got.error().message.starts_with("installing on the MPC failed (")) << got.error().message;
        // substr(1) drops the leading slash: joining a path with an absolute one discards the left
        // side, and the test would read the host's own /storage.
        EXPECT_EQ(readText(sim.root() / kept.substr(1) / "only-in-old.txt"), "old");
        EXPECT_EQ(readText(sim.root() / kept.substr(1) / "big-old.bin"), noise(200 * 1024, 3));
    } else {
        EXPECT_TRUE(got.error().message.ends_with("): nothing was changed")) << got.error().message;
        EXPECT_EQ(readText(vst / P / "only-in-old.txt"), "old");
        EXPECT_FALSE(fs::exists(sim.root() / "storage" / ".zolt-borva-install"));
    }
}

// The MPC's mv made to fail for chosen source paths, listed one per line.
TEST(InstallSSHSwap, AnOldPluginLeftAsideGoesBackWithTheNextInstall) {
    ZB_REQUIRE_MPC_SIM();
    MpcSim sim;
    ASSERT_TRUE(sim.running()) << sim.error();
    auto failing = sim.dir() / "sim" / "mv-fail";
    writeText(failing, "");
    // Removed first because writing through a link would change the file it points to, and the
    // script still needs /bin/busybox.
    fs::remove(sim.root() / "bin" / "mv");
    writeText(sim.root() / "bin" / "mv",
              "#!/bin/sh\n"
              "while read -r f; do [ \"$1\" = \"$f\" ] && { echo \"mv: can't rename '$1'\" >&2; exit 1; }; done "
              "</sim/mv-fail\n"
              "exec /bin/busybox mv \"$@\"\n");
    fs::permissions(sim.root() / "bin" / "mv", fs::perms(0755));
    const std::string staging = "/storage/.zolt-borva-install";
    // These must match the first argument of mv exactly, as the script compares whole lines. Each
    // needs its newline in the list, since read reports failure on an unfinished last line and the
    // loop would skip it.
    const std::string fresh = staging + "/x/" + P, old = staging + "/old";
    auto storage = sim.root() / "storage";
    oldPlugin(storage / "VST2 Plugins" / P);
    TempDir keys, local;
    auto z = release(local.path(), "1.5.0", 1024);
    auto cl = dial(sim.address(), "", keys / "known_hosts");
    ASSERT_TRUE(cl) << cl.error().message;

    // Neither the new plugin nor the old one can go in: the old is kept.
    writeText(failing, fresh + "\n" + old + "\n");
    // Setting the old folder aside works, as its source isn't listed. Moving the new one in fails,
    // and so does moving the old one back.
    auto got = installSSH(**cl, z, storageP, nullptr);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().message.ends_with("is kept in " + old)) << got.error().message;

    // The next install puts it back before anything else, and says so; its
    // own swap then fails and leaves the old plugin in place.
    writeText(failing, fresh + "\n");
    std::vector<std::string> told;
    // Now only the new folder's move fails, so the old one can go back twice: first from the
    // earlier install, then after this one's failed swap. Just the first is told.
    got = installSSH(**cl, z, storageP, nullptr, [&](const std::string& l) { told.push_back(l); });
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().message.ends_with("nothing was changed")) << got.error().message;
    EXPECT_EQ(told, std::vector<std::string>{"the old plugin folder that an earlier install left aside is back in " +
                                             storageP});
    EXPECT_EQ(readText(storage / "VST2 Plugins" / P / "only-in-old.txt"), "old");

    writeText(failing, "");
    got = installSSH(**cl, z, storageP, nullptr);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(readText(storage / "VST2 Plugins" / P / "mpc-plugin.json"), versionJson("1.5.0", "aarch64"));
    for (const auto& e : fs::directory_iterator(storage))
        EXPECT_FALSE(e.path().filename().string().starts_with(".zolt-borva")) << e.path();
}

// What a kill in the swap leaves, settled before an update reads the
// version: the old plugin back when the plugin folder is gone, dropped when
// the new one stands whole.
TEST_F(InstallSSH, AStoppedSwapIsSettledBeforeTheVersionIsRead) {
    struct Case {
        bool pluginThere;
        // The version expected to stand afterwards. The folder set aside is 1.0.0 and the one in
        // place 1.5.0, so the number shows which of them survived.
        std::string version;
        std::vector<std::string> told;
    };
    const auto vst = storage() / "VST2 Plugins";
    const auto old = storage() / ".zolt-borva-install" / "old";
    for (const auto& c : std::vector<Case>{
             {false, "1.0.0", {"the old plugin folder that an earlier install left aside is back in " + storageP}},
             {true, "1.5.0", {}}}) {
        // Both cases run inside one test, and SetUp clears /storage only before the first.
        for (auto& e : fs::directory_iterator(storage())) fs::remove_all(e.path());
        oldPlugin(old);
        if (c.pluginThere) {
            oldPlugin(vst / P);
            writeText(vst / P / "mpc-plugin.json", versionJson("1.5.0", "aarch64"));
        } else {
            // Only the parent folder exists here, as after a kill between the two renames.
            fs::create_directories(vst);
        }
        std::vector<std::string> told;
        auto st = finishStoppedInstallSSH(*client_, storageP, [&](const std::string& l) { told.push_back(l); });
        ASSERT_TRUE(st) << st.error().message;
        EXPECT_EQ(told, c.told);
        EXPECT_EQ(readText(vst / P / "mpc-plugin.json"), versionJson(c.version, "aarch64"));
        // Gone in both cases, whether moved back or dropped. The loop below makes sure it wasn't
        // just moved to a kept folder instead.
        EXPECT_FALSE(fs::exists(old));
        for (const auto& e : fs::directory_iterator(storage()))
            EXPECT_FALSE(e.path().filename().string().starts_with(".zolt-borva-kept")) << e.path();
    }
}
