// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "common/gen.h"
#include "mpc/ssh_discovery.h"
#include "support/mpc_sim.h"

using namespace zbtest;

namespace {

// Relative to a drive, so one string serves both to build the folder under the simulator's
// directory and to form the path expected back from findOnMPC.
const std::string folderName = "VST2 Plugins/ZOLT - VST - ZOLT Borva";

// Makes the least that findOnMPC counts as an install: the plugin folder with a regular file
// plugin.json in it.
void installed(const fs::path& drive) {
    fs::create_directories(drive / folderName);
    writeText(drive / folderName / "plugin.json", "{}");
}

// One simulated MPC per layout, dialled with its own known_hosts.
struct Mpc {
    explicit Mpc(MpcSimOptions o = {}) : sim(std::move(o)) {}
    zb::sshClientPtr dial() {
        // known_hosts lies in a fresh temporary folder, so a key recorded for another simulator on
        // the same port can't make this dial fail as a changed host key.
        auto c = zb::dial(sim.address(), "", keys / "known_hosts");
        // EXPECT, because ASSERT returns without a value and won't compile in a function that
        // returns one. A failed dial gives nullptr, so callers must check the pointer before using
        // it.
        EXPECT_TRUE(c) << c.error().message;
        return c ? std::move(*c) : nullptr;
    }
    MpcSim sim;
    TempDir keys;
};

}  // namespace

TEST(GenTables, ExactCaseSensitiveNames) {
    struct Case {
        std::string arch;
        int gen;
    };
    // The match is on the whole string: another case or a trailing blank gives 0, the value for an
    // unknown processor.
    for (const auto& c : std::vector<Case>{{"armv7", 1}, {"armv7l", 1}, {"armv8l", 1}, {"aarch64", 2}, {"arm64", 2},
                                           {"AARCH64", 0}, {"x86_64", 0}, {"", 0}, {"armv7l ", 0}})
        EXPECT_EQ(zb::genOfArch(c.arch), c.gen) << c.arch;
    EXPECT_EQ(zb::archOfGen(1), "armv7");
    EXPECT_EQ(zb::archOfGen(2), "aarch64");
    EXPECT_EQ(zb::archOfGen(3), "");
}

TEST(FindOnMpc, StorageFirstThenCardsAndOnlyRealInstalls) {
    ZB_REQUIRE_MPC_SIM();
    Mpc m;
    ASSERT_TRUE(m.sim.running()) << m.sim.error();
    auto d = m.sim.dir();
    // The installs are made in another order than the one expected below, so the result can't pass
    // by following creation order. The blank in "usb 2" checks that a path is not split into
    // words.
    installed(d / "media" / "sd1");
    installed(d / "storage");
    installed(d / "mnt" / "usb 2");
    // Where an install may go when the MPC has only a card: it is found
    // after /nvme and before the mounted drives.
    installed(d / "sdcard");
    // A plugin folder without plugin.json, one whose plugin.json is a
    // folder, and a drive with no plugin at all.
    fs::create_directories(d / "nvme" / folderName);
    fs::create_directories(d / "media" / "sd0" / folderName / "plugin.json");
    fs::create_directories(d / "media" / "empty");
    auto c = m.dial();
    ASSERT_TRUE(c);
    EXPECT_EQ(zb::findOnMPC(*c), (std::vector<std::string>{"/storage/" + folderName, "/sdcard/" + folderName,
                                                           "/media/sd1/" + folderName, "/mnt/usb 2/" + folderName}));
}

TEST(FindOnMpc, NothingInstalledAndDeadConnection) {
    ZB_REQUIRE_MPC_SIM();
    Mpc m;
    ASSERT_TRUE(m.sim.running()) << m.sim.error();
    auto c = m.dial();
    ASSERT_TRUE(c);
    EXPECT_TRUE(zb::findOnMPC(*c).empty());
    // A closed connection gives the same empty list as an MPC with no install, so the list alone
    // can't tell a caller which of the two happened.
    c->close();
    EXPECT_TRUE(zb::findOnMPC(*c).empty());
}

TEST(SshDrive, Preference) {
    ZB_REQUIRE_MPC_SIM();
    struct Case {
        std::string drives;
        std::vector<std::string> withPlugins;  // drives that already have "VST2 Plugins"
        std::string want;                       // "" for the error
    };
    // A drive that already has "VST2 Plugins" beats an earlier one without it: in the first row
    // /nvme wins over /storage. Among equals the order is /storage, /nvme, /sdcard, whatever the
    // order in withPlugins, as the fourth row shows.
    for (const auto& c : std::vector<Case>{{"storage nvme sdcard", {"nvme"}, "/nvme"},
                                           {"storage nvme", {}, "/storage"},
                                           {"nvme sdcard", {"sdcard"}, "/sdcard"},
                                           {"storage nvme sdcard", {"sdcard", "nvme"}, "/nvme"},
                                           {"sdcard", {}, "/sdcard"},
                                           {"", {}, ""}}) {
        MpcSimOptions o;
        o.drives = c.drives;
        Mpc m(o);
        ASSERT_TRUE(m.sim.running()) << m.sim.error();
        for (const auto& w : c.withPlugins) fs::create_directories(m.sim.dir() / w / "VST2 Plugins");
        auto cl = m.dial();
        ASSERT_TRUE(cl);
        auto got = zb::sshDrive(*cl);
        if (c.want.empty()) {
            // The streamed *got is evaluated only if the assertion fails, which is when got holds
            // a value.
            ASSERT_FALSE(got) << *got;
            EXPECT_EQ(got.error().message, "the MPC has none of the drives /storage, /nvme, /sdcard");
        } else {
            ASSERT_TRUE(got) << c.drives << ": " << got.error().message;
            EXPECT_EQ(*got, c.want) << c.drives;
        }
    }
}

TEST(SshGen, FromTheProcessorName) {
    ZB_REQUIRE_MPC_SIM();
    struct Case {
        std::string arch;
        int gen;
    };
    // An unknown processor still has its name reported in arch; gen 0 alone marks it as
    // unsupported.
    for (const auto& c : std::vector<Case>{{"armv7l", 1}, {"aarch64", 2}, {"x86_64", 0}}) {
        MpcSimOptions o;
        o.arch = c.arch;
        Mpc m(o);
        ASSERT_TRUE(m.sim.running()) << m.sim.error();
        auto cl = m.dial();
        ASSERT_TRUE(cl);
        auto g = zb::sshGen(*cl);
        EXPECT_EQ(g.arch, c.arch);
        EXPECT_EQ(g.gen, c.gen) << c.arch;
    }
}

// A drive whose name holds a line feed: found whole, and named when it is
// the only one, so the user is not sent to pick a folder there is none of.
TEST(FindOnMpc, ADriveNameWithALineFeedIsFoundWholeAndNamedAsUnusable) {
    ZB_REQUIRE_MPC_SIM();
    Mpc m;
    ASSERT_TRUE(m.sim.running()) << m.sim.error();
    auto d = m.sim.dir();
    installed(d / "media" / "MPC\nUser");
    // The trailing blank would be lost if the listing were trimmed or split at blanks.
    installed(d / "mnt" / "usb 2 ");
    auto c = m.dial();
    ASSERT_TRUE(c);
    const std::vector<std::string> found{"/media/MPC\nUser/" + folderName, "/mnt/usb 2 /" + folderName};
    EXPECT_EQ(zb::findOnMPC(*c), found);

    struct Case {
        std::vector<std::string> folders;
        std::string want;  // the folder, or the start of the error
    };
    // With both folders given, the unusable first one is passed over for the second. An empty list
    // is a success with an empty string, not an error; the error comes when the list has folders
    // but none is usable.
    for (const auto& k : std::vector<Case>{
             {found, "/mnt/usb 2 /" + folderName},
             {{}, ""},
             {{found[0]}, "!ZOLT Borva is installed on the MPC's drive /media/MPC\nUser, whose name holds a line feed"},
             {{"/media/tab\there/" + folderName}, "!ZOLT Borva is installed on the MPC's drive /media/tab\there,"}}) {
        auto r = zb::usableOnMPC(k.folders);
        // A leading '!' marks an expected error and is cut off before comparing.
        if (k.want.starts_with('!')) {
            ASSERT_FALSE(r) << *r;
            EXPECT_TRUE(r.error().message.starts_with(k.want.substr(1))) << r.error().message;
            EXPECT_NE(r.error().message.find("rename the drive"), std::string::npos);
        } else {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(*r, k.want);
        }
    }
}
