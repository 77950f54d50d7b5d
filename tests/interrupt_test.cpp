// Ctrl+C, SIGTERM and a closed terminal at many points of the console's
// long commands: each ends at a safe point, leaves every file old or new and
// no temporary or staging folder, says so, and exits with 128 + the signal.
#include <gtest/gtest.h>
#include <signal.h>

#include <random>
#include <regex>

#include "http-sim/http_sim.h"
#include "http-sim/release_zip.h"
#include "support/mpc_sim.h"
#include "support/watched_run.h"

using namespace zbtest;

namespace {

const std::string P = "ZOLT - VST - ZOLT Borva";
using fileMap = std::map<std::string, std::string>;

fileMap filesUnder(const fs::path& root) {
    fileMap out;
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = readText(e.path());
    return out;
}

// Standard error without the progress line.
std::string plainErr(const std::string& err) {
    return std::regex_replace(err, std::regex("\r[^\r\n\x1b]*\x1b\\[K"), "");
}

std::string noise(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

// A download page with one Gen 2 release that takes a moment to download
// and to unpack, and an installed older plugin.
class Interrupts : public ::testing::Test {
protected:
    void SetUp() override {
        web_.file("/dl/index.html", R"(<a href="ZOLT-Borva-1.4.2-Gen2.zip">2</a>)");
        auto items = releaseItems("1.4.2", "aarch64", "Release/" + P + "/");
        for (unsigned i = 0; i < 20; ++i)
            items.push_back({"Release/" + P + "/Samples/s" + std::to_string(i) + ".bin", noise(100000, i)});
        for (const auto& it : items)
            if (!it.name.ends_with("/")) fresh_[it.name.substr(("Release/" + P + "/").size())] = it.data;
        TempDir d;
        makeZip(d / "r.zip", items);
        web_.fileCopy("/dl/ZOLT-Borva-1.4.2-Gen2.zip", d / "r.zip");
        trickle();
        fs::create_directories(home_ / "tmp");
        old_ = {{"plugin.json", pluginJson("ZOLT Borva")},
                {"mpc-plugin.json", versionJson("1.4.1", "aarch64")},
                {"only-in-old.txt", "old"}};
    }
    void trickle() {
        web_.route("/dl/ZOLT-Borva-1.4.2-Gen2.zip",
                   {{"mode", "trickle"}, {"pieces", 10}, {"delay", 0.05}, {"file", "dl/ZOLT-Borva-1.4.2-Gen2.zip"}});
    }
    void TearDown() override {
        for (auto& e : fs::directory_iterator(home_ / "tmp")) ADD_FAILURE() << "left behind: " << e.path().filename();
    }
    std::map<std::string, std::string> env() const {
        return {{"ZOLT_BORVA_WM_DIR", (home_ / "lib").string()},
                {"ZOLT_BORVA_WM_DOWNLOAD", web_.url("/dl/")},
                {"ZOLT_BORVA_WM_PASSWORD", ""},
                {"TMPDIR", (home_ / "tmp").string()},
                {"TERM", "xterm"},
                {"DISPLAY", ""},
                {"WAYLAND_DISPLAY", ""}};
    }
    void installOld(const fs::path& folder) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (const auto& [name, data] : old_) writeText(folder / name, data);
    }

    HttpSim web_;
    TempDir home_;
    fileMap old_, fresh_;
};

}  // namespace

// At every drawing of the progress line (finding the release, downloading,
// checking, unpacking), for an install on a drive and an update of a folder.
TEST_F(Interrupts, InstallAndUpdateOnTheComputer) {
    auto drive = home_ / "MPC";
    auto folder = drive / "VST2 Plugins" / P;
    struct Case {
        std::vector<std::string> args;
        std::string done;
    };
    const std::vector<Case> cases = {
        {{"--install", drive.string(), "2"}, "installed 1.4.2: " + folder.string() + "\n"},
        {{"--update", folder.string()},
         "ZOLT Borva has been updated from 1.4.1 to 1.4.2. Your wavetables are unchanged. After switching your MPC "
         "back to Standalone mode, load ZOLT Borva on a track to use the new version.\n"},
    };
    for (const auto& c : cases) {
        installOld(folder);
        auto whole = runWatched({c.args, env(), 80});
        ASSERT_EQ(whole.status, 0) << whole.err;
        ASSERT_EQ(filesUnder(folder), fresh_);
        const int draws = static_cast<int>(progressDraws(whole.err).size());
        // The last few drawings come too close to the end for a signal to
        // arrive before it.
        // Every drawing of the early steps, then every third one of the unpacking.
        for (int k = 1; k <= draws - 8; k += k < 12 ? 1 : 3) {
            installOld(folder);
            Watched w{c.args, env(), 80};
            w.signal = SIGINT;
            w.when = [k](const std::string&, const std::string& err) {
                return static_cast<int>(progressDraws(err).size()) >= k;
            };
            auto r = runWatched(w);
            SCOPED_TRACE(c.args[0] + " interrupted at drawing " + std::to_string(k));
            EXPECT_EQ(r.status, 130);
            EXPECT_EQ(plainErr(r.err), "Interrupted.\n");
            // Interrupted after the swap, the command says what it did.
            EXPECT_EQ(filesUnder(folder), r.out.empty() ? old_ : fresh_) << r.out;
            if (!r.out.empty()) EXPECT_EQ(r.out, c.done);
            EXPECT_FALSE(fs::exists(folder.parent_path() / ".zolt-borva-install"));
            for (auto& e : fs::directory_iterator(folder.parent_path()))
                EXPECT_EQ(e.path().filename(), P) << "beside the plugin folder";
        }
    }
}

// A download that stalls still ends at once, whichever of the three signals
// comes, and with 128 + that signal.
TEST_F(Interrupts, StalledDownloadEndsAtOnce) {
    web_.route("/dl/ZOLT-Borva-1.4.2-Gen2.zip",
               {{"mode", "slowbody"}, {"delay", 3600}, {"file", "dl/ZOLT-Borva-1.4.2-Gen2.zip"}});
    auto drive = home_ / "MPC";
    installOld(drive / "VST2 Plugins" / P);
    for (auto [sig, status] : {std::pair{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}}) {
        Watched w{{"--install", drive.string(), "2"}, env(), 80};
        w.signal = sig;
        w.when = [](const std::string&, const std::string& err) { return err.find("downloading   0%") != std::string::npos; };
        auto r = runWatched(w);
        EXPECT_EQ(r.status, status) << r.err;
        EXPECT_EQ(plainErr(r.err), "Interrupted.\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(filesUnder(drive / "VST2 Plugins" / P), old_);
    }
}

// Without a terminal the interrupt is the same, and standard error holds
// only the sentence.
TEST_F(Interrupts, ThroughPipesToo) {
    web_.route("/dl/ZOLT-Borva-1.4.2-Gen2.zip",
               {{"mode", "slowbody"}, {"delay", 3600}, {"file", "dl/ZOLT-Borva-1.4.2-Gen2.zip"}});
    auto drive = home_ / "MPC";
    fs::create_directories(drive);
    Watched w{{"--install", drive.string(), "2"}, env()};
    w.signal = SIGINT;
    w.when = [this](const std::string&, const std::string&) {
        for (const auto& [path, agent] : web_.requests())
            if (path.ends_with(".zip")) return true;
        return false;
    };
    auto r = runWatched(w);
    EXPECT_EQ(r.status, 130);
    EXPECT_EQ(r.err, "Interrupted.\n");
    EXPECT_EQ(r.out, "");
}

// A second Ctrl+C while the first waits on something that can't be cut
// short (a connection to an address that never answers) ends the program
// within seconds, before that wait would have ended.
TEST(SecondInterrupt, EndsTheProgramAnyway) {
    ZB_REQUIRE_MPC_SIM();
    if (!haveTool("ip") || !haveTool("nft")) GTEST_SKIP() << "needs ip and nft";
    Blackhole hole;
    if (!hole.error().empty()) GTEST_SKIP() << hole.error();
    TempDir home;
    Watched w{{"--find-ssh", hole.address()}, {{"ZOLT_BORVA_WM_DIR", (home / "lib").string()}, {"TERM", "xterm"}}, 80};
    w.signal = SIGINT;
    w.times = 2;
    w.when = [](const std::string&, const std::string& err) {
        return err.find("connecting to the MPC") != std::string::npos;
    };
    auto r = runWatched(w);
    EXPECT_EQ(r.sent, 2);
    EXPECT_EQ(r.status, 130);
    // Ended by force: neither the interrupt's sentence nor the connection's
    // failure came.
    EXPECT_EQ(plainErr(r.err), "");
    EXPECT_EQ(r.out, "");
}
