// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <thread>

#include "device/slot_spec.h"
#include "http-sim/http_sim.h"
#include "http-sim/release_zip.h"
#include "install/install_local.h"
#include "support/app_fixture.h"
#include "support/mpc_sim.h"
#include "support/plugin_folder.h"

using namespace zbtest;
using zb::json;

namespace {

// This name is used twice: as the folder under "Release/" in each zip, and as the folder the tests
// look for under "VST2 Plugins".
const std::string P = "ZOLT - VST - ZOLT Borva";

// The seed is fixed, so each run gets the same bytes. Random bytes hardly compress, so a zip
// holding them stays about as large as they are.
std::string noise(std::size_t n) {
    std::mt19937 g(7);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(g());
    return s;
}

// user_slots.json with another picture size, so a test can tell which
// slot description the thumbnails are drawn with.
std::string slotsWithPicture(int w, int h) {
    auto j = json::parse(zb::defaultSpecText);
    // Only top-level objects with both "w" and "frames" get the new size; other entries keep the
    // default description's values.
    for (auto& [k, v] : j.items())
        if (v.is_object() && v.contains("w") && v.contains("frames")) {
            v["w"] = w;
            v["h"] = h;
        }
    return j.dump();
}

// True for the stage text, a space, digits and a percent sign: for stage "Sending..." the line
// "Sending... 42%" passes. The length leaves out the space and the sign, so "Sending... %" yields
// an empty number and is refused.
bool isPercentOf(const std::string& line, const std::string& stage) {
    if (!line.starts_with(stage + " ") || !line.ends_with("%")) return false;
    auto n = line.substr(stage.size() + 1, line.size() - stage.size() - 2);
    return !n.empty() && n.find_first_not_of("0123456789") == std::string::npos;
}

// The lines with percentages of one stage folded into one "<stage> N%".
std::vector<std::string> folded(const std::vector<std::string>& lines) {
    // How many percentages arrive depends on how the data is split, so tests compare this folded
    // form. "A", "A 3%", "A 80%" becomes "A", "A N%". A percentage that doesn't follow its own
    // stage line is kept as it is, so a misplaced one shows up in the comparison.
    std::vector<std::string> out;
    for (const auto& l : lines) {
        if (!out.empty() && isPercentOf(l, out.back())) {
            out.push_back(out.back() + " N%");
            continue;
        }
        // Later percentages of a stage already folded are dropped; the 3 is the length of " N%",
        // cut off to get the stage text back.
        if (!out.empty() && out.back().ends_with(" N%") &&
            isPercentOf(l, out.back().substr(0, out.back().size() - 3)))
            continue;
        out.push_back(l);
    }
    return out;
}

// A download page with releases for both Gens, and the download folders
// made in a temporary folder of the test's own.
class AppInstall : public AppTest {
protected:
    void SetUp() override {
        // The folder has to exist before TMPDIR points to it, and it starts empty, so whatever
        // TearDown finds there was made during the test.
        fs::create_directories(home / "tmp");
        ::setenv("TMPDIR", (home / "tmp").c_str(), 1);
        ::setenv("ZOLT_BORVA_WM_DOWNLOAD", web.url("/dl/").c_str(), 1);
        page({{"1.4.2", 2, "aarch64"}, {"1.4.2", 1, "armv7"}});
    }
    void TearDown() override {
        // ADD_FAILURE doesn't stop the loop, so each leftover is named, not just the first. This
        // makes every test of this fixture check its clean-up too, the failing installs included.
        for (auto& e : fs::directory_iterator(home / "tmp")) ADD_FAILURE() << "left behind: " << e.path().filename();
        ::unsetenv("TMPDIR");
    }
    // The gen goes only into the zip's file name and the arch only into its contents, so a test
    // can publish a package that contradicts its own name.
    struct rel {
        std::string version;
        int gen;
        std::string arch;
        std::string userSlots = zb::defaultSpecText;
    };
    // Builds one zip for each release and then an index that links exactly these. A test can call
    // it again to put other releases in place of those from SetUp.
    void page(const std::vector<rel>& releases) {
        std::string index;
        for (const auto& r : releases) {
            std::string name = "ZOLT-Borva-" + r.version + "-Gen" + std::to_string(r.gen) + ".zip";
            index += "<a href=\"" + name + "\">" + name + "</a>\n";
            auto items = releaseItems(r.version, r.arch, "Release/" + P + "/");
            // The slot description is swapped after the standard items are made, so a release
            // differs from the default in this one file only.
            for (auto& it : items)
                if (it.name.ends_with("user_slots.json")) it.data = r.userSlots;
            for (const char* n : {"user_wt_empty.png", "user_name_empty_off.png", "user_name_empty_on.png"}) {
                auto b = emptyImage(n);
                items.push_back({"Release/" + P + "/Plugin Skins/" + n, std::string(b.begin(), b.end())});
            }
            // 200 KiB that won't shrink keep the zip large enough for a download to report
            // percentages on its way.
            items.push_back({"Release/" + P + "/noise.bin", noise(200 * 1024)});
            // The zip is written into a folder that lasts for one turn of the loop, so it has to
            // be handed to the server within the same turn.
            TempDir d;
            makeZip(d / "r.zip", items);
            web.fileCopy("/dl/" + name, d / "r.zip");
        }
        web.file("/dl/index.html", index);
    }
    // Index lookups aren't counted, so a test can require that no package was fetched even where
    // the page itself may have been read.
    std::size_t zipRequests() const {
        std::size_t n = 0;
        for (const auto& [path, agent] : web.requests()) n += path.ends_with(".zip");
        return n;
    }
    // A plugin folder as an install left it, with the wavetables of n.
    fs::path installedWith(const fs::path& root, int n, const std::string& version, const std::string& arch) {
        // pluginWith alone leaves no mpc-plugin.json, which the CheckUpdate test relies on; this
        // adds the file that gives an installed plugin its version and processor.
        fs::path plugin = pluginWith(root, n);
        writeText(plugin / "mpc-plugin.json", versionJson(version, arch));
        return plugin;
    }

    // Each test has its own server, so the list of requests starts empty. As a member it is built
    // before SetUp runs, which needs its address.
    HttpSim web;
};

}  // namespace

TEST_F(AppInstall, InstallUsbOnADrive) {
    fs::path e = drive("E");
    json r = ok("InstallUSB", json::array({e.string(), 2}));
    fs::path plugin = e / "VST2 Plugins" / P;
    EXPECT_EQ(r["installed"], zb::installedText("1.4.2", (e / "VST2 Plugins").string(), true));
    EXPECT_EQ(r["found"], 0);
    EXPECT_EQ(r["notFound"], false);
    // The install also connects: the new plugin folder is the current MPC afterwards, without a
    // ConnectUSB call.
    EXPECT_EQ(r["lib"]["conn"].dump(), json({{"usb", true}, {"folder", plugin.string()}, {"host", ""}}).dump());
    EXPECT_EQ(r["lib"]["usb"], plugin.string());
    EXPECT_EQ(readText(plugin / "mpc-plugin.json"), versionJson("1.4.2", "aarch64"));

    auto ev = host.events("install");
    // Equal counts mean that the install sent events of no other kind.
    EXPECT_EQ(ev.size(), host.events().size());
    std::vector<std::string> lines;
    for (const auto& x : ev) lines.push_back(x.payload["line"]);
    const std::string dl = "Downloading ZOLT Borva 1.4.2 for Gen 2...";
    const std::string inst = "Installing ZOLT Borva 1.4.2 on " + e.string() + "...";
    EXPECT_EQ(folded(lines), (std::vector<std::string>{"Looking for the newest ZOLT Borva for Gen 2...", dl, dl + " N%",
                                                       inst, inst + " N%", "Installed."}));
    EXPECT_EQ(lines[lines.size() - 2], inst + " 100%");
    // Each stage starts its bar at 0; the download gives each percentage once.
    std::set<std::string> seen;
    for (std::size_t i = 0; i < ev.size(); ++i) {
        const auto& l = lines[i];
        // Progress is a fraction from 0 to 1 beside the text of the line. The bare stage lines
        // must carry 0, so the bar starts again for the download and for the install.
        double p = ev[i].payload["progress"].get<double>();
        if (l == dl || l == inst || l.starts_with("Looking")) {
            EXPECT_EQ(p, 0) << l;
        }
        if (isPercentOf(l, dl)) {
            // insert gives false for a line already seen, which catches a percentage sent twice.
            EXPECT_TRUE(seen.insert(l).second) << l;
            // The number in the text is the fraction cut down, not rounded: 0.429 has to read 42%.
            EXPECT_EQ(l, dl + " " + std::to_string(int(p * 100)) + "%");
        }
    }
    EXPECT_EQ(ev.back().payload.dump(), json({{"progress", 1.0}, {"line", "Installed."}}).dump());
    EXPECT_EQ(app->closeQuestion(), "");
}

TEST_F(AppInstall, GenRefusalsBeforeAnythingIsReported) {
    fs::path e = drive("E");
    // With no processor to ask on a drive, a gen other than 1 or 2 gets the plain message. The
    // checks below show that this comes before any event, request or file.
    for (int gen : {3, 0, -1}) EXPECT_EQ(err("InstallUSB", json::array({e.string(), gen})), "Choose Gen 1 or Gen 2.");
    EXPECT_TRUE(host.events().empty());
    EXPECT_TRUE(web.requests().empty());
    EXPECT_TRUE(fs::is_empty(e));
    // The guard went with each refusal.
    EXPECT_EQ(ok("InstallUSB", json::array({e.string(), 1}))["found"], 0);
}

TEST_F(AppInstall, OneInstallAtATime) {
    fs::path e = drive("E");
    // The install is held at its first "Installing" line, after the download, so it is surely
    // under way while the other calls are tried.
    host.holdAt([](std::string_view, const json& p) { return p.value("line", "").starts_with("Installing"); });
    zb::Result<json> first;
    // The call doesn't return while it is held, so it needs its own thread. Its result may be read
    // only after the join.
    std::thread t([&] { first = app->call("InstallUSB", json::array({e.string(), 2})); });
    // Without this wait the calls below could run before the install has begun, and one of them
    // could start an install itself.
    host.waitHeld();
    EXPECT_EQ(err("InstallUSB", json::array({e.string(), 2})), "already installing");
    // The address is never tried: the refusal comes first, so the message is not one about a
    // failed connection.
    EXPECT_EQ(err("InstallSSH", json::array({"127.0.0.1:1", "", 2})), "already installing");
    EXPECT_EQ(err("Update"), "already installing");
    EXPECT_EQ(app->closeQuestion(), "An install on your MPC is still running. Close anyway?");
    // Not guarded: answers beside the install.
    EXPECT_EQ(ok("CheckUpdate"), nullptr);
    // The held event has to be let go before the join, or the join would wait forever.
    host.release();
    t.join();
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(app->closeQuestion(), "");
    // The install left a connection behind. Once it is dropped, Update gets past the guard and
    // fails for its own reason, which shows that the guard was released.
    ok("Disconnect");
    EXPECT_EQ(err("Update"), "no MPC connected");
}

TEST_F(AppInstall, DownloadWithoutAnnouncedSize) {
    // The same zip is served without its length. With no total there is nothing to work out a
    // percentage from until the end, so 100% follows the bare stage line directly.
    web.route("/dl/ZOLT-Borva-1.4.2-Gen2.zip", {{"mode", "nolength"}, {"file", "dl/ZOLT-Borva-1.4.2-Gen2.zip"}});
    fs::path e = drive("E");
    ok("InstallUSB", json::array({e.string(), 2}));
    const std::string dl = "Downloading ZOLT Borva 1.4.2 for Gen 2...";
    auto lines = host.lines("install");
    // An assertion that stops the test, since the lines below are read by index up to 3.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[1], dl);
    EXPECT_EQ(lines[2], dl + " 100%");
    EXPECT_TRUE(lines[3].starts_with("Installing")) << lines[3];
}

TEST_F(AppInstall, FailuresInSentenceFormAndNothingLeftBehind) {
    fs::path e = drive("E");
    // A Gen 1 package where the Gen 2 one should be.
    page({{"1.4.2", 2, "armv7"}});
    // The file name promises Gen 2, so the mismatch shows only in the downloaded package. It has
    // to be found before anything is written to the drive.
    EXPECT_EQ(err("InstallUSB", json::array({e.string(), 2})),
              "The download is built for \"armv7\", not a Gen 2 MPC (aarch64).");
    EXPECT_TRUE(fs::is_empty(e));
    web.file("/dl/index.html", "nothing here");
    std::string m = err("InstallUSB", json::array({e.string(), 2}));
    EXPECT_TRUE(m.starts_with("No ZOLT Borva download for Gen 2")) << m;
    EXPECT_TRUE(m.ends_with(".")) << m;
    // Neither failed install may leave the app connected to the drive.
    EXPECT_EQ(ok("Library")["conn"], nullptr);
}

TEST_F(AppInstall, CheckUpdateAnswersNoneOnEveryFailure) {
    EXPECT_EQ(ok("CheckUpdate"), nullptr);  // no connection
    fs::path plugin = pluginWith(drive("E"), 2);
    ok("ConnectUSB", json::array({plugin.string()}));
    EXPECT_EQ(ok("CheckUpdate"), nullptr);  // no mpc-plugin.json

    // A null want means that no update is offered.
    struct Case {
        std::string version, arch;
        json want;
    };
    // In order: the same version, a newer one than published, one with two parts, one with a
    // leading letter, and an unknown processor, none of which gets an offer. The last two are
    // older versions; "armv7l" counts as Gen 1, though the package itself says "armv7".
    for (const auto& c : std::vector<Case>{
             {"1.4.2", "aarch64", nullptr},
             {"1.5.0", "aarch64", nullptr},
             {"1.4", "aarch64", nullptr},
             {"v1.4.1", "aarch64", nullptr},
             {"1.4.1", "x86_64", nullptr},
             {"1.4.1", "aarch64", json({{"have", "1.4.1"}, {"latest", "1.4.2"}, {"gen", 2}, {"usb", true}})},
             {"1.3.9", "armv7l", json({{"have", "1.3.9"}, {"latest", "1.4.2"}, {"gen", 1}, {"usb", true}})},
         }) {
        // The file changes under an open connection, so each check has to read it again rather
        // than use what was found on connecting.
        writeText(plugin / "mpc-plugin.json", versionJson(c.version, c.arch));
        EXPECT_EQ(ok("CheckUpdate").dump(), c.want.dump()) << c.version << " " << c.arch;
    }
    ::setenv("ZOLT_BORVA_WM_DOWNLOAD", "http://127.0.0.1:1/", 1);
    // The last row left 1.3.9 installed, which was just offered an update, so null here can only
    // come from the page that can't be reached.
    EXPECT_EQ(ok("CheckUpdate"), nullptr);  // no download page
    EXPECT_TRUE(host.events().empty());
}

TEST_F(AppInstall, UpdateOverADirtyLibraryKeepsItsLists) {
    page({{"1.4.2", 2, "aarch64", slotsWithPicture(64, 32)}});
    fs::path plugin = installedWith(drive("E"), 3, "1.4.0", "aarch64");
    ok("ConnectUSB", json::array({plugin.string()}));
    // The rename makes the library dirty, which decides how the update treats the lists.
    pageOk("Rename", json::array({0, 0, "mine"}));
    std::string id = ok("Library")["lists"][0][0]["id"];
    std::string before = ok("Preview", json::array({id}));
    host.clearEvents();

    json r = ok("Update");
    EXPECT_EQ(r["installed"], zb::updatedText("1.4.0", "1.4.2", true));
    // Nothing is read back from the MPC, since that would replace the unwritten rename. The clean
    // library in the next test gets its count of wavetables here instead.
    EXPECT_EQ(r["found"], 0);
    EXPECT_EQ(r["lib"]["dirty"], true);
    EXPECT_EQ(names(r["lib"])[0], (std::vector<std::string>{"mine", "wave 2", "wave 3"}));
    EXPECT_EQ(r["lib"]["conn"]["folder"], plugin.string());
    EXPECT_EQ(readText(plugin / "mpc-plugin.json"), versionJson("1.4.2", "aarch64"));
    auto lines = folded(host.lines("install"));
    EXPECT_EQ(lines, (std::vector<std::string>{"Looking for the newest ZOLT Borva for Gen 2...",
                                               "Downloading ZOLT Borva 1.4.2 for Gen 2...",
                                               "Downloading ZOLT Borva 1.4.2 for Gen 2... N%",
                                               "Installing ZOLT Borva 1.4.2...", "Installing ZOLT Borva 1.4.2... N%",
                                               "Updated."}));
    // Thumbnails are drawn afresh with the new plugin's picture.
    std::string after = ok("Preview", json::array({id}));
    EXPECT_NE(after, before);
    // An empty preview would differ from the old one as well, so the comparison above isn't enough
    // alone.
    EXPECT_FALSE(after.empty());
}

TEST_F(AppInstall, UpdateOverACleanLibraryReadsTheMpcBack) {
    // No gen is passed to Update: "armv7" in the installed file is what leads it to the Gen 1
    // package.
    fs::path plugin = installedWith(drive("E"), 4, "1.4.0", "armv7");
    ok("ConnectUSB", json::array({plugin.string()}));
    json r = ok("Update");
    EXPECT_EQ(r["installed"], zb::updatedText("1.4.0", "1.4.2", true));
    EXPECT_EQ(r["found"], 4);
    EXPECT_EQ(r["lib"]["dirty"], false);
    EXPECT_EQ(readText(plugin / "mpc-plugin.json"), versionJson("1.4.2", "armv7"));
}

TEST_F(AppInstall, UpdateRefusesAnUnreadableVersion) {
    fs::path plugin = installedWith(drive("E"), 1, "1.4.0", "x86_64");
    ok("ConnectUSB", json::array({plugin.string()}));
    EXPECT_EQ(err("Update"),
              "The installed ZOLT Borva's version can't be read, so it can't be updated here. Install the new version "
              "by hand.");
    EXPECT_EQ(zipRequests(), 0u);
    // A missing version file must give the same refusal as an unknown processor.
    fs::remove(plugin / "mpc-plugin.json");
    EXPECT_EQ(err("Update"),
              "The installed ZOLT Borva's version can't be read, so it can't be updated here. Install the new version "
              "by hand.");
    EXPECT_EQ(zipRequests(), 0u);
    EXPECT_TRUE(host.events().empty());
}

// An install or update on the drive killed between the two renames of its
// swap: the old plugin moved into the staging folder, the new one beside
// it (complete or not), no plugin folder. The next check or update settles
// it before reading the version, and the message line says which way.
TEST_F(AppInstall, AnInstallStoppedInItsSwapIsSettledByTheNextCheckOrUpdate) {
    struct Case {
        const char* op;
        bool newComplete;
        std::string told;
        json want;
    };
    const std::string rolledBack = "An install that was stopped halfway was rolled back: the old plugin is back in ";
    const std::string finished = "An install that was stopped halfway was finished: the new plugin is in ";
    // After a roll back 1.4.0 is installed again, so 1.4.2 is on offer; after a finished swap
    // 1.4.2 is already there and the answer is null.
    const json offer = json({{"have", "1.4.0"}, {"latest", "1.4.2"}, {"gen", 2}, {"usb", true}});
    int n = 0;
    for (const auto& c : std::vector<Case>{
             {"CheckUpdate", false, rolledBack, offer},
             {"CheckUpdate", true, finished, nullptr},
             {"Update", false, rolledBack, zb::updatedText("1.4.0", "1.4.2", true)},
         }) {
        SCOPED_TRACE(std::string(c.op) + (c.newComplete ? " complete" : " incomplete"));
        const std::string name = "E" + std::to_string(++n);
        // Each case gets a drive of its own, so nothing from the case before can affect it.
        fs::path plugin = installedWith(drive(name), 2, "1.4.0", "aarch64");
        ok("ConnectUSB", json::array({plugin.string()}));
        const fs::path staging = plugin.parent_path() / ".zolt-borva-install";
        fs::create_directories(staging);
        // Connecting comes first because it needs the plugin folder, which this rename takes away.
        fs::rename(plugin, staging / "old");
        fs::path fresh = installedWith(home / ("new-" + name), 0, "1.4.2", "aarch64");
        fs::rename(fresh, staging / P);
        // The "ready" file alone marks the new plugin as complete. With it the swap is finished,
        // without it the old plugin is put back.
        if (c.newComplete) writeText(staging / "ready", "");
        host.clearEvents();

        json r = ok(c.op);
        // Update answers with the library too, so only its text is compared; the answer of
        // CheckUpdate is compared whole.
        if (std::string(c.op) == "Update") EXPECT_EQ(r["installed"], c.want);
        else EXPECT_EQ(r.dump(), c.want.dump());
        auto told = host.events("notice");
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].payload["text"], c.told + plugin.string() + ".");
        EXPECT_FALSE(fs::exists(staging));
        // The incomplete check ends at 1.4.0 and the complete one at 1.4.2. The update rolls back
        // to 1.4.0 first and then installs 1.4.2, which is why its text names both.
        EXPECT_EQ(readText(plugin / "mpc-plugin.json"),
                  versionJson(c.newComplete || std::string(c.op) == "Update" ? "1.4.2" : "1.4.0", "aarch64"));
    }
}

// Over SSH: one simulated MPC per processor.
class AppInstallSsh : public AppInstall {
protected:
    void SetUp() override {
        ZB_REQUIRE_MPC_SIM();
        AppInstall::SetUp();
    }
    void TearDown() override {
        // googletest runs TearDown even when SetUp ended early. Without the simulator the
        // temporary folder was never made, and listing it would throw.
        if (mpcSimUnavailable().empty()) AppInstall::TearDown();
    }
    std::unique_ptr<MpcSim> mpc(const std::string& arch, const std::string& pw = "") {
        MpcSimOptions o;
        o.arch = arch;
        o.password = pw;
        auto m = std::make_unique<MpcSim>(o);
        // An ASSERT can't be used in a function that returns a value, so a simulator that didn't
        // start is reported and still handed back.
        EXPECT_TRUE(m->running()) << m->error();
        return m;
    }
};

TEST_F(AppInstallSsh, WrongGenRefusalsDownloadNothing) {
    auto gen2 = mpc("aarch64");
    // Over SSH the processor is known once connected, so the refusal can name the right gen, even
    // for a gen that doesn't exist.
    EXPECT_EQ(err("InstallSSH", json::array({gen2->address(), "", 3})),
              "This MPC is a Gen 2 (its CPU is aarch64), but Gen 3 was chosen. Choose Gen 2.");
    EXPECT_EQ(err("InstallSSH", json::array({gen2->address(), "", 1})),
              "This MPC is a Gen 2 (its CPU is aarch64), but Gen 1 was chosen. Choose Gen 2.");
    // One line for each attempt: both got as far as connecting and stopped before looking for a
    // release.
    EXPECT_EQ(host.lines("install"), (std::vector<std::string>{"Connecting to " + gen2->address() + "...",
                                                               "Connecting to " + gen2->address() + "..."}));
    EXPECT_TRUE(web.requests().empty());

    auto unknown = mpc("x86_64");
    // A processor that belongs to neither gen gives nothing to suggest, so the plain message is
    // used.
    EXPECT_EQ(err("InstallSSH", json::array({unknown->address(), "", 3})), "Choose Gen 1 or Gen 2.");
    EXPECT_TRUE(web.requests().empty());
}

TEST_F(AppInstallSsh, InstallThenUpdateOverSsh) {
    const std::string pw = "Inst-pw-0815";
    auto m = mpc("aarch64", pw);
    std::string e = err("InstallSSH", json::array({m->address(), "nope", 2}));
    // Neither the password tried nor the real one may appear in the message.
    EXPECT_EQ(e.find("nope"), std::string::npos);
    EXPECT_EQ(e.find(pw), std::string::npos);
    host.clearEvents();

    json r = ok("InstallSSH", json::array({m->address(), pw, 2}));
    const std::string folder = "/storage/VST2 Plugins/" + P;
    EXPECT_EQ(r["installed"], zb::installedText("1.4.2", "/storage/VST2 Plugins", false));
    EXPECT_EQ(r["lib"]["conn"].dump(), json({{"usb", false}, {"folder", folder}, {"host", m->address()}}).dump());
    EXPECT_EQ(r["lib"]["host"], m->address());
    auto ev = host.events("install");
    ASSERT_GE(ev.size(), 3u);
    EXPECT_EQ(ev[ev.size() - 2].payload.dump(),
              json({{"progress", 1.0}, {"line", "Unzipping ZOLT Borva 1.4.2 on the MPC..."}}).dump());
    EXPECT_EQ(ev.back().payload["line"], "Installed.");
    const std::string send = "Sending ZOLT Borva 1.4.2 to the MPC...";
    // The zip may go out in one piece, with no percentage below 100.
    auto lines = folded(host.lines("install"));
    // When no percentage was sent, the folded line is added after its stage, so one expected list
    // fits both cases.
    if (std::find(lines.begin(), lines.end(), send + " N%") == lines.end())
        lines.insert(std::find(lines.begin(), lines.end(), send) + 1, send + " N%");
    EXPECT_EQ(lines,
              (std::vector<std::string>{"Connecting to " + m->address() + "...",
                                        "Looking for the newest ZOLT Borva for Gen 2...",
                                        "Downloading ZOLT Borva 1.4.2 for Gen 2...",
                                        "Downloading ZOLT Borva 1.4.2 for Gen 2... N%", send, send + " N%",
                                        "Unzipping ZOLT Borva 1.4.2 on the MPC...", "Installed."}));
    // The simulator's "storage" folder stands for /storage on the MPC, so the installed file can
    // be read directly.
    EXPECT_EQ(readText(m->dir() / "storage" / "VST2 Plugins" / P / "mpc-plugin.json"), versionJson("1.4.2", "aarch64"));

    // An older version on the MPC, then the update over the same connection.
    writeText(m->dir() / "storage" / "VST2 Plugins" / P / "mpc-plugin.json", versionJson("1.4.1", "aarch64"));
    EXPECT_EQ(ok("CheckUpdate").dump(), json({{"have", "1.4.1"}, {"latest", "1.4.2"}, {"gen", 2}, {"usb", false}}).dump());
    host.clearEvents();
    // Update takes no password, yet it connects again, as its first line shows, so it has to use
    // the one given to InstallSSH.
    r = ok("Update");
    EXPECT_EQ(r["installed"], zb::updatedText("1.4.1", "1.4.2", false));
    EXPECT_EQ(r["lib"]["conn"]["host"], m->address());
    EXPECT_EQ(host.lines("install").front(), "Connecting to " + m->address() + "...");
    EXPECT_EQ(host.lines("install").back(), "Updated.");
    // Events of every kind since the last clearing are searched, not only those of the install.
    for (const auto& x : host.events()) EXPECT_EQ(x.payload.dump().find(pw), std::string::npos);
    EXPECT_EQ(r.dump().find(pw), std::string::npos);
}
