// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "support/app_fixture.h"
#include "support/mpc_sim.h"
#include "support/plugin_folder.h"

using namespace zbtest;
using zb::json;

namespace {

const std::string password = "Pw-s3cr3t-4711";
const std::string mpcFolder = "/storage/VST2 Plugins/ZOLT - VST - ZOLT Borva";

// One simulated MPC with a root password for the suite; each test starts
// with nothing installed on it.
class AppSsh : public AppTest {
protected:
    static void SetUpTestSuite() {
        // No download page answers here.
        ::setenv("ZOLT_BORVA_WM_DOWNLOAD", "http://127.0.0.1:1/", 1);
        if (!mpcSimUnavailable().empty()) return;
        MpcSimOptions o;
        o.password = password;
        sim_ = std::make_unique<MpcSim>(o);
    }
    static void TearDownTestSuite() { sim_.reset(); }
    void SetUp() override {
        ZB_REQUIRE_MPC_SIM();
        ASSERT_TRUE(sim_->running()) << sim_->error();
        for (const char* d : {"storage", "nvme", "sdcard"})
            for (const auto& e : fs::directory_iterator(sim_->dir() / d)) fs::remove_all(e.path());
    }
    static MpcSim& sim() { return *sim_; }
    fs::path storage() const { return sim_->dir() / "storage"; }

    // A stream to the MPC that stalls ends the test with a message.
    Watchdog hang_{"this test's exchanges with the simulated MPC to end", std::chrono::seconds(120)};

    // Fails the test where the password shows: in any event, in any file
    // of the library folder.
    void expectPasswordNowhere() {
        for (const auto& e : host.events()) EXPECT_EQ(e.payload.dump().find(password), std::string::npos) << e.name;
        for (const auto& f : fs::recursive_directory_iterator(home.path()))
            if (f.is_regular_file() && !f.path().string().starts_with((home / "drives").string())) {
                EXPECT_EQ(readText(f.path()).find(password), std::string::npos) << f.path();
            }
    }

private:
    static inline std::unique_ptr<MpcSim> sim_;
};

}  // namespace

TEST_F(AppSsh, DialErrorsInSentenceFormWithoutThePassword) {
    EXPECT_EQ(err("ConnectSSH", json::array({"", password})), "Enter the MPC's IP address (for example 192.168.1.50).");
    for (const std::string& wrong : {"Wr0ng-" + password, std::string("")}) {
        std::string e = err("ConnectSSH", json::array({sim().address(), wrong}));
        EXPECT_TRUE(e.ends_with(".")) << e;
        EXPECT_TRUE(std::isupper(static_cast<unsigned char>(e[0]))) << e;
        EXPECT_EQ(e.find(password), std::string::npos) << e;
        if (!wrong.empty()) {
            EXPECT_EQ(e.find(wrong), std::string::npos) << e;
        }
    }
    EXPECT_EQ(ok("Library")["conn"], nullptr);
    expectPasswordNowhere();
}

TEST_F(AppSsh, MpcWithoutThePlugin) {
    json r = ok("ConnectSSH", json::array({sim().address(), password}));
    EXPECT_EQ(r.dump(), R"({"notFound":false,"noBorva":true,"drive":"","found":0,"installed":"","note":"","kept":"","lib":{"lists":[null,)"
                        R"(null,null],"usb":"","host":"","nameMax":0,"dirty":false,"conn":null,"version":0}})");
    EXPECT_EQ(ok("Library")["host"], "");
}

TEST_F(AppSsh, APluginOnlyOnADriveWhoseNameCantBeUsedIsNamed) {
    const fs::path drive = sim().dir() / "media" / "MPC\nUser";
    struct removed {
        fs::path p;
        ~removed() { fs::remove_all(p); }
    } after{drive};
    pluginWith(drive, 2);
    std::string e = err("ConnectSSH", json::array({sim().address(), password}));
    EXPECT_EQ(e.find("ZOLT Borva is installed on the MPC's drive /media/MPC\nUser, whose name holds a line feed"), 0u)
        << e;
    EXPECT_TRUE(e.ends_with(".")) << e;
    EXPECT_EQ(ok("Library")["conn"], nullptr);
}

TEST_F(AppSsh, ConnectEditWriteAndThePasswordStaysInMemory) {
    pluginWith(storage(), 4);
    fs::path usbPlugin = pluginWith(home / "drives" / "usb", 1);
    ok("ConnectUSB", json::array({usbPlugin.string()}));

    json r = ok("ConnectSSH", json::array({sim().address(), password}));
    EXPECT_EQ(r["found"], 4);
    EXPECT_EQ(r["lib"]["conn"].dump(), json({{"usb", false}, {"folder", mpcFolder}, {"host", sim().address()}}).dump());
    EXPECT_EQ(r["lib"]["host"], sim().address());
    EXPECT_EQ(r["lib"]["usb"], usbPlugin.string());
    EXPECT_EQ(r["lib"]["dirty"], false);
    EXPECT_EQ(r.dump().find(password), std::string::npos);

    pageOk("Rename", json::array({0, 3, "over ssh"}));
    host.clearEvents();
    json done = pageOk("Write");
    EXPECT_EQ(done.dump().find(password), std::string::npos);
    auto lines = host.lines("write");
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Connecting to " + sim().address() + "...");
    EXPECT_TRUE(lines[1].starts_with("Writing to ")) << lines[1];
    EXPECT_EQ(lines.back(), "Done.");
    EXPECT_NE(readText(storage() / "VST2 Plugins" / "ZOLT Wavetables" / "names.txt").find("over ssh"),
              std::string::npos);
    EXPECT_EQ(ok("Library")["dirty"], false);

    // Every record the page can get.
    for (const char* op : {"Library", "Detect", "DetectDrive", "CheckUpdate"})
        EXPECT_EQ(ok(op).dump().find(password), std::string::npos) << op;
    expectPasswordNowhere();
}

// A write that an earlier link cut during its moves left its lock with the
// marker: connecting says so once, on the result's note, and not again.
TEST_F(AppSsh, ConnectingAfterAWriteCutDuringItsMovesSaysSoOnce) {
    pluginWith(storage(), 2);
    const fs::path lock = storage() / "VST2 Plugins" / ".zolt-borva-lock";
    fs::create_directories(lock);
    writeText(lock / "owner", "0123456789abcdef 999999 999998\n");
    writeText(lock / "moving", "");

    json r = ok("ConnectSSH", json::array({sim().address(), password}));
    EXPECT_EQ(r["found"], 2);
    const std::string note = r["note"];
    EXPECT_TRUE(note.starts_with("The last write to this MPC was cut off while its files were being moved")) << note;
    EXPECT_TRUE(note.ends_with(".")) << note;
    ok("Disconnect");
    EXPECT_EQ(ok("ConnectSSH", json::array({sim().address(), password}))["note"], "");
}

// Lists not yet written are kept as a set named for the MPC's address
// before its wavetables replace them.
TEST_F(AppSsh, ConnectingKeepsUnwrittenListsAsASetNamedForTheAddress) {
    pluginWith(storage(), 1);
    fill(app->lib(), 0, 2, "unwritten");
    json r = ok("ConnectSSH", json::array({sim().address(), password}));
    EXPECT_EQ(r["found"], 1);
    const std::string kept = r["kept"];
    // The port's colon can't stand in a folder's name.
    std::string place = sim().address();
    std::replace(place.begin(), place.end(), ':', '-');
    EXPECT_TRUE(kept.starts_with("Before " + place + " ")) << kept;
    json sets = ok("Sets");
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0]["name"], kept);
    EXPECT_EQ(sets[0]["count"], 2);
    expectPasswordNowhere();
}

// A reset MPC shows a new host key: the refusal keeps its message, the page
// may learn the new key's fingerprint, and forgetting the old key, once the
// page names that fingerprint, takes that host's lines out of known_hosts
// and nothing else, so the next connection records the new key.
TEST_F(AppSsh, ForgettingTheOldHostKeyOfAResetMpc) {
    pluginWith(storage(), 2);
    const fs::path kh = home / "known_hosts";
    ASSERT_EQ(ok("ConnectSSH", json::array({sim().address(), password}))["found"], 2);
    const std::string entry = "[127.0.0.1]:" + std::to_string(sim().port());
    const std::string oldLine = readText(kh);
    ASSERT_TRUE(oldLine.starts_with(entry + " ")) << oldLine;
    // Other MPCs, the same address on another port, a comment, another
    // editor's line ends, and no line end at the very end.
    const std::string key = oldLine.substr(entry.size());
    const std::string before = "192.168.1.50" + key + "# mine\r\n[127.0.0.1]:1" + key.substr(0, key.size() - 1) + "\r\n";
    const std::string after = "\n[127.0.0.1]:" + std::to_string(sim().port()) + "0" + key.substr(0, key.size() - 1);
    writeText(kh, before + oldLine + oldLine + after);
    ASSERT_TRUE(ok("NewHostKey", json::array({sim().address()})).get<std::string>().empty());

    MpcSimOptions o;
    o.password = password;
    ASSERT_TRUE(sim().restart(o, true)) << sim().error();
    const std::string refused = "SSH failed: the MPC's host key has changed; if this MPC was reset, remove the line for " +
                                entry + " from " + kh.string() + ".";
    EXPECT_EQ(err("ConnectSSH", json::array({sim().address(), password})), refused);
    auto keygen = run({"ssh-keygen", "-l", "-f", (sim().dir() / "sim" / "ssh_host_ed25519_key.pub").string()});
    ASSERT_EQ(keygen.status, 0) << keygen.err;
    std::string bits, fingerprint;
    std::istringstream(keygen.out) >> bits >> fingerprint;
    EXPECT_EQ(ok("NewHostKey", json::array({sim().address()})), fingerprint);
    EXPECT_EQ(ok("NewHostKey", json::array({"127.0.0.1:1"})), "");
    // The next connection, refused for anything else, leaves nothing to forget.
    err("ConnectSSH", json::array({"127.0.0.1:1", password}));
    EXPECT_EQ(ok("NewHostKey", json::array({sim().address()})), "");
    EXPECT_EQ(err("ConnectSSH", json::array({sim().address(), password})), refused);

    // Only for the key the MPC showed, and only for that address.
    for (const auto& args : {json::array({sim().address(), "SHA256:" + std::string(43, 'A')}),
                             json::array({sim().address(), ""}), json::array({"127.0.0.1:1", fingerprint})})
        EXPECT_EQ(err("ForgetHostKey", args), zb::hostKeyNotAtHand) << args.dump();
    EXPECT_EQ(readText(kh), before + oldLine + oldLine + after);

    EXPECT_EQ(ok("ForgetHostKey", json::array({sim().address(), fingerprint})), nullptr);
    EXPECT_EQ(readText(kh), before + after);
    EXPECT_EQ(err("ForgetHostKey", json::array({sim().address(), fingerprint})), zb::hostKeyNotAtHand);
    EXPECT_EQ(ok("NewHostKey", json::array({sim().address()})), "");

    // Another key than the one confirmed, shown meanwhile, is not recorded:
    // it is asked about as a changed key.
    ASSERT_TRUE(sim().restart(o, true)) << sim().error();
    EXPECT_EQ(err("ConnectSSH", json::array({sim().address(), password})),
              "SSH failed: the MPC's host key changed again: it is not the key you confirmed (" + fingerprint + ").");
    EXPECT_EQ(readText(kh), before + after);
    keygen = run({"ssh-keygen", "-l", "-f", (sim().dir() / "sim" / "ssh_host_ed25519_key.pub").string()});
    ASSERT_EQ(keygen.status, 0) << keygen.err;
    std::istringstream(keygen.out) >> bits >> fingerprint;
    EXPECT_EQ(ok("NewHostKey", json::array({sim().address()})), fingerprint);
    EXPECT_EQ(ok("ForgetHostKey", json::array({sim().address(), fingerprint})), nullptr);
    EXPECT_EQ(readText(kh), before + after);

    ASSERT_EQ(ok("ConnectSSH", json::array({sim().address(), password}))["found"], 2);
    const std::string now = readText(kh);
    ASSERT_TRUE(now.starts_with(before + after + "\n")) << now;
    std::string type, newKey;
    std::istringstream(readText(sim().dir() / "sim" / "ssh_host_ed25519_key.pub")) >> type >> newKey;
    EXPECT_EQ(now.substr((before + after + "\n").size()), entry + " " + type + " " + newKey + "\n");
}
