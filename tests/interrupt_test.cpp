// SPDX-License-Identifier: GPL-3.0-or-later
// Ctrl+C, SIGTERM and a closed terminal at many points of the console's
// long commands: each ends at a safe point, leaves every file old or new and
// no temporary or staging folder, says so, and exits with 128 + the signal.
#include <fmt/format.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>

#include "support/mpc_sim.h"
#include "support/plugin_folder.h"
#include "support/slow_release.h"
#include "support/tables.h"
#include "support/watched_run.h"
#include "wav/wav.h"

using namespace zbtest;

namespace {

const std::string P = pluginFolderName;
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

// A download page with one Gen 2 release that takes a moment to download
// and to unpack, and an installed older plugin.
class Interrupts : public ::testing::Test {
protected:
    void SetUp() override {
        auto items = slowReleaseItems();
        for (const auto& it : items)
            if (!it.name.ends_with("/")) fresh_[it.name.substr(("Release/" + P + "/").size())] = it.data;
        serveSlowRelease(web_, items, 10);
        fs::create_directories(home_ / "tmp");
        old_ = {{"plugin.json", pluginJson("ZOLT Borva")},
                {"mpc-plugin.json", versionJson("1.4.1", "aarch64")},
                {"only-in-old.txt", "old"}};
    }
    void TearDown() override {
        for (auto& e : fs::directory_iterator(home_ / "tmp")) ADD_FAILURE() << "left behind: " << e.path().filename();
    }
    std::map<std::string, std::string> env() const {
        auto e = consoleEnv(home_.path(), web_);
        e["ZOLT_BORVA_WM_PASSWORD"] = "";
        return e;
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
        int late = 0, points = 0;
        for (int k = 1; k <= draws - 8; k += k < 12 ? 1 : 3, ++points) {
            installOld(folder);
            Watched w{c.args, env(), 80};
            w.signal = SIGINT;
            w.when = [k](const std::string&, const std::string& err) {
                return static_cast<int>(progressDraws(err).size()) >= k;
            };
            auto r = runWatched(w);
            SCOPED_TRACE(c.args[0] + " interrupted at drawing " + std::to_string(k));
            if (r.sent == 0) {
                // Done before this point was seen: a loaded machine. It must
                // have done the whole install.
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(filesUnder(folder), fresh_);
                ++late;
                continue;
            }
            // One outcome: stopped with the old plugin, or (interrupted
            // once the swap had begun) done, said and ended with 0.
            if (r.out.empty()) {
                EXPECT_EQ(r.status, 130);
                EXPECT_EQ(plainErr(r.err), "Interrupted.\n");
                EXPECT_EQ(filesUnder(folder), old_);
            } else {
                EXPECT_EQ(r.status, 0);
                EXPECT_EQ(plainErr(r.err), "");
                EXPECT_EQ(r.out, c.done);
                EXPECT_EQ(filesUnder(folder), fresh_);
            }
            EXPECT_FALSE(fs::exists(folder.parent_path() / ".zolt-borva-install"));
            for (auto& e : fs::directory_iterator(folder.parent_path()))
                EXPECT_EQ(e.path().filename(), P) << "beside the plugin folder";
        }
        EXPECT_LT(late, points / 2) << "most points came too late to test anything";
    }
}

// At every other drawing of the line (connecting, downloading, sending to
// the MPC, installing there) of an install over SSH.
TEST_F(Interrupts, InstallOverSsh) {
    ZB_REQUIRE_MPC_SIM();
    MpcSim sim;
    ASSERT_TRUE(sim.running()) << sim.error();
    auto vst = sim.dir() / "storage" / "VST2 Plugins";
    const std::vector<std::string> args = {"--install-ssh", sim.address(), "2"};
    const std::string done = "installed 1.4.2: /storage/VST2 Plugins/" + P + "\n";
    installOld(vst / P);
    auto whole = runWatched({args, env(), 80});
    ASSERT_EQ(whole.status, 0) << whole.err;
    ASSERT_EQ(whole.out, done);
    ASSERT_EQ(filesUnder(vst / P), fresh_);
    ASSERT_NE(whole.err.find("sending to the MPC"), std::string::npos) << whole.err;
    ASSERT_NE(whole.err.find("installing on the MPC"), std::string::npos) << whole.err;
    const int draws = static_cast<int>(progressDraws(whole.err).size());
    for (int k = 1; k < draws; k += 2) {
        installOld(vst / P);
        Watched w{args, env(), 80};
        w.signal = SIGINT;
        w.when = [k](const std::string&, const std::string& err) {
            return static_cast<int>(progressDraws(err).size()) >= k;
        };
        auto r = runWatched(w);
        SCOPED_TRACE("interrupted at drawing " + std::to_string(k));
        if (r.out.empty()) {
            EXPECT_EQ(r.status, 130);
            EXPECT_EQ(plainErr(r.err), "Interrupted.\n");
            EXPECT_EQ(filesUnder(vst / P), old_);
        } else {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(plainErr(r.err), "");
            EXPECT_EQ(r.out, done);
            EXPECT_EQ(filesUnder(vst / P), fresh_);
        }
        EXPECT_FALSE(fs::exists(sim.dir() / "storage" / ".zolt-borva-install"));
        for (auto& e : fs::directory_iterator(vst)) EXPECT_EQ(e.path().filename(), P) << "beside the plugin folder";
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
// only the download's line and the sentence.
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
    EXPECT_TRUE(std::regex_match(r.err, std::regex("Downloading ZOLT Borva 1\\.4\\.2 for Gen 2 \\([0-9.]+ MB\\)\nInterrupted\\.\n")))
        << r.err;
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
    // failure came, and the progress line was cleared for the prompt.
    EXPECT_EQ(plainErr(r.err), "");
    EXPECT_TRUE(r.err.ends_with("\r\x1b[K")) << r.err;
    EXPECT_EQ(r.out, "");
}

namespace {

// Two libraries of 1 MB wavetables, large enough for a write to go in more
// than one batch: A fills USER 1 and 2, B holds 18 of the same tables the
// other way round, so a write of B over A changes all 20 slots.
class WriteInterrupts : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = std::make_unique<TempDir>();
        for (int i = 0; i < 20; ++i)
            writeBytes(*home_ / ("t" + std::to_string(i) + ".wav"), zb::writeWav(tableOf(128, float(i))));
        for (int i = 0; i < 20; ++i) add("A", i / 10 + 1, i);
        for (int i = 0; i < 18; ++i) add("B", i / 10 + 1, 19 - i);
        // Which name goes with which table, from whole writes of both.
        for (const char* lib : {"A", "B"}) {
            auto plugin = makePluginFolder(*home_ / ("ref" + std::string(lib)));
            auto r = runExe({"--write", plugin.string()}, env(lib));
            ASSERT_EQ(r.status, 0) << r.err;
            auto names = linesOf(plugin / ".." / "ZOLT Wavetables" / "names.txt");
            auto ids = linesOf(plugin / ".." / "ZOLT Wavetables" / "ids.txt");
            for (const auto& [slot, id] : ids) nameOf_[id] = names.at(slot);
            whole_[lib] = readText(plugin / ".." / "ZOLT Wavetables" / "names.txt");
        }
    }
    static void TearDownTestSuite() { home_.reset(); }
    static void add(const std::string& lib, int list, int table) {
        auto r = runExe({"--add", std::to_string(list), (*home_ / ("t" + std::to_string(table) + ".wav")).string()},
                        env(lib));
        ASSERT_EQ(r.status, 0) << r.err;
    }
    static std::map<std::string, std::string> env(const std::string& lib) {
        return {{"ZOLT_BORVA_WM_DIR", (*home_ / ("lib" + lib)).string()}, {"ZOLT_BORVA_WM_PASSWORD", ""}};
    }
    // A names or ids list as slot id to text.
    static std::map<std::string, std::string> linesOf(const fs::path& p) {
        std::map<std::string, std::string> out;
        std::string text = readText(p);
        for (std::size_t at = 0; at < text.size();) {
            auto nl = text.find('\n', at);
            auto line = text.substr(at, nl - at);
            auto tab = line.find('\t');
            EXPECT_NE(tab, std::string::npos) << line;
            EXPECT_TRUE(out.emplace(line.substr(0, tab), line.substr(tab + 1)).second) << "twice: " << line;
            at = nl == std::string::npos ? text.size() : nl + 1;
        }
        return out;
    }

    // The lists name exactly the slots whose WAV file is there, each with
    // the id of that file's bytes and the name that goes with that table;
    // nothing half made or temporary is left anywhere on the drive.
    static void listsTrueTo(const fs::path& drive) {
        auto tables = drive / "ZOLT Wavetables";
        auto names = linesOf(tables / "names.txt");
        auto ids = linesOf(tables / "ids.txt");
        for (int l = 1; l <= 3; ++l)
            for (int s = 1; s <= 10; ++s) {
                std::string slot = fmt::format("U{}-{:02d}", l, s);
                auto wav = tables / (slot + ".wav");
                ASSERT_EQ(fs::exists(wav), names.contains(slot)) << slot;
                ASSERT_EQ(ids.contains(slot), names.contains(slot)) << slot;
                if (!fs::exists(wav)) continue;
                std::string id = zb::tableID(readBytes(wav));
                EXPECT_EQ(ids[slot], id) << slot;
                EXPECT_EQ(nameOf_[id], names[slot]) << slot;
            }
        for (const auto& e : fs::recursive_directory_iterator(drive)) {
            auto name = e.path().filename().string();
            EXPECT_FALSE(name.ends_with(".tmp") || name.starts_with(".zolt-borva")) << e.path();
        }
    }

    static inline std::unique_ptr<TempDir> home_;
    static inline std::map<std::string, std::string> nameOf_;
    static inline std::map<std::string, std::string> whole_;  // the names list of each library's whole write
};

int linesStarting(const std::string& out, const std::string& start) {
    int n = 0;
    for (std::size_t at = 0; at < out.size(); at = out.find('\n', at) + 1) {
        if (out.compare(at, start.size(), start) == 0) ++n;
        if (out.find('\n', at) == std::string::npos) break;
    }
    return n;
}

// Interrupts a write of B over A after the k-th slot line, for several k;
// gives how many of them stopped part way, with slots of both in place.
int interruptWrites(const std::vector<std::string>& writeArgs, const fs::path& drive,
                    const std::function<std::map<std::string, std::string>(const std::string&)>& env,
                    const std::vector<int>& points, const std::function<void(const fs::path&)>& check,
                    const std::map<std::string, std::string>& whole) {
    int partWay = 0;
    for (int k : points) {
        SCOPED_TRACE("interrupted after slot line " + std::to_string(k));
        auto before = runExe(writeArgs, env("A"));
        if (before.status != 0) {
            ADD_FAILURE() << before.err;
            return partWay;
        }
        Watched w{writeArgs, env("B")};
        w.signal = SIGINT;
        w.when = [k](const std::string& out, const std::string&) { return linesStarting(out, "USER ") >= k; };
        auto r = runWatched(w);
        EXPECT_EQ(r.status, 130) << r.out;
        EXPECT_EQ(r.err, "Interrupted.\n");
        check(drive);
        auto names = readText(drive / "ZOLT Wavetables" / "names.txt");
        partWay += names != whole.at("A") && names != whole.at("B");
    }
    return partWay;
}

}  // namespace

TEST_F(WriteInterrupts, WriteToAFolderKeepsTheListsTrue) {
    TempDir usb;
    auto plugin = makePluginFolder(usb.path());
    // Before anything is in place, and after the first batch.
    EXPECT_GE(interruptWrites({"--write", plugin.string()}, usb / "VST2 Plugins", env, {1, 17}, listsTrueTo, whole_), 1);
}

// When the old lists can't be trusted, an interrupted write says at once
// that it finishes, goes on to its end and ends as done: then the lists are
// B's.
TEST_F(WriteInterrupts, WithoutTrustedOldListsTheWriteFinishes) {
    struct Damage {
        std::string what;
        std::function<void(const fs::path& tables)> make;
    };
    const std::vector<Damage> damages = {
        {"the ids list gone", [](const fs::path& tables) { fs::remove(tables / "ids.txt"); }},
        // As many lines in both, but a name of a late slot, one the stop
        // does not reach, has no id line: the id line names an empty slot.
        {"a name without its id line",
         [](const fs::path& tables) {
             std::string ids = readText(tables / "ids.txt");
             auto at = ids.find("U2-10\t");
             ASSERT_NE(at, std::string::npos) << ids;
             ids.replace(at, 5, "U3-10");
             writeText(tables / "ids.txt", ids);
         }},
    };
    for (const auto& d : damages) {
        SCOPED_TRACE(d.what);
        TempDir usb;
        auto plugin = makePluginFolder(usb.path());
        auto tables = usb / "VST2 Plugins" / "ZOLT Wavetables";
        ASSERT_EQ(runExe({"--write", plugin.string()}, env("A")).status, 0);
        d.make(tables);
        Watched w{{"--write", plugin.string()}, env("B")};
        w.signal = SIGINT;
        w.when = [](const std::string& out, const std::string&) { return linesStarting(out, "USER ") >= 3; };
        auto r = runWatched(w);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err,
                  "Finishing the write: this plugin folder's lists don't agree, so there are none to go back to. "
                  "Press Ctrl+C again to stop anyway.\n");
        EXPECT_NE(r.out.find("18 wavetables have now been written"), std::string::npos) << r.out;
        listsTrueTo(usb / "VST2 Plugins");
        EXPECT_EQ(readText(tables / "names.txt"),
                  readText(*home_ / "refB" / "VST2 Plugins" / "ZOLT Wavetables" / "names.txt"));
    }
}

// Started with a closed terminal's signal ignored (nohup), the write takes
// no notice of it: it ends as done, its lists B's whole. SIGINT still stops.
TEST_F(WriteInterrupts, ASignalIgnoredFromTheStartStaysIgnored) {
    TempDir usb;
    auto plugin = makePluginFolder(usb.path());
    auto tables = usb / "VST2 Plugins" / "ZOLT Wavetables";
    ASSERT_EQ(runExe({"--write", plugin.string()}, env("A")).status, 0);
    Watched w{{"--write", plugin.string()}, env("B")};
    w.ignored = {SIGHUP};
    w.signal = SIGHUP;
    w.when = [](const std::string& out, const std::string&) { return linesStarting(out, "USER ") >= 1; };
    auto r = runWatched(w);
    ASSERT_EQ(r.sent, 1) << "the write ended before the signal was sent";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("18 wavetables have now been written"), std::string::npos) << r.out;
    listsTrueTo(usb / "VST2 Plugins");
    EXPECT_EQ(readText(tables / "names.txt"),
              readText(*home_ / "refB" / "VST2 Plugins" / "ZOLT Wavetables" / "names.txt"));

    // Only the ignored one: Ctrl+C still stops it.
    w.signal = SIGINT;
    ASSERT_EQ(runExe({"--write", plugin.string()}, env("A")).status, 0);
    r = runWatched(w);
    ASSERT_EQ(r.sent, 1) << "the write ended before the signal was sent";
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_EQ(r.err, "Interrupted.\n");
}

TEST_F(WriteInterrupts, WriteOverSshKeepsTheListsTrue) {
    ZB_REQUIRE_MPC_SIM();
    MpcSim sim;
    ASSERT_TRUE(sim.running()) << sim.error();
    makePluginFolder(sim.dir() / "storage");
    EXPECT_GE(interruptWrites({"--write-ssh", sim.address(), "/storage/VST2 Plugins/" + P},
                              sim.dir() / "storage" / "VST2 Plugins", env, {1, 17}, listsTrueTo, whole_),
              1);
}

namespace {

// Where each text of a stop begins in what a terminal got: at the start, on
// a line of its own, or just after the progress line was cleared, never
// glued to a drawn progress line.
void standsAlone(const std::string& err, const std::string& text) {
    auto at = err.find(text);
    ASSERT_NE(at, std::string::npos) << err;
    const bool alone = at == 0 || err[at - 1] == '\n' || (at >= 4 && err.compare(at - 4, 4, "\r\x1b[K") == 0);
    EXPECT_TRUE(alone) << "glued to the progress line: " << err;
}

const std::string finishingNotice =
    "Finishing the write: this plugin folder has no lists to go back to. Press Ctrl+C again to stop anyway.\n";

}  // namespace

// Into a folder with no lists yet a write can't stop between slots: the
// first Ctrl+C is answered at once (the write goes on drawing its progress
// after the notice), and the run ends with one outcome: done and 0.
TEST_F(WriteInterrupts, IntoAFolderWithoutListsTheWriteSaysAtOnceThatItFinishes) {
    TempDir usb;
    auto plugin = makePluginFolder(usb.path());
    Watched w{{"--write", plugin.string()}, env("B"), 80};
    w.signal = SIGINT;
    w.when = [](const std::string& out, const std::string&) { return linesStarting(out, "USER ") >= 1; };
    auto r = runWatched(w);
    ASSERT_EQ(r.sent, 1);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(plainErr(r.err), finishingNotice);
    standsAlone(r.err, finishingNotice);
    EXPECT_NE(r.err.find("\rwriting slot", r.err.find(finishingNotice)), std::string::npos)
        << "the notice came only after the write: " << r.err;
    EXPECT_NE(r.out.find("18 wavetables have now been written"), std::string::npos) << r.out;
    listsTrueTo(usb / "VST2 Plugins");
}

// A second Ctrl+C stops it anyway: the slots not reached are emptied, the
// lists name exactly the WAV files written, and the user is told so on a
// line of its own before "Interrupted.".
TEST_F(WriteInterrupts, ASecondInterruptStopsAnywayWithTheListsTrue) {
    const std::regex stopped(
        "Stopped after ([0-9]+) of 30 slots: the plugin folder holds the ([0-9]+) wavetables written so far, named in "
        "its lists; the slots after them are empty until the next write\\.\n");
    int forced = 0;
    // A loaded machine may finish the write before the second signal: then
    // it is tried again.
    for (int attempt = 0; attempt < 3 && forced == 0; ++attempt) {
        TempDir usb;
        auto plugin = makePluginFolder(usb.path());
        Watched w{{"--write", plugin.string()}, env("B"), 80};
        w.signal = SIGINT;
        w.times = 2;
        w.gap = std::chrono::milliseconds(50);
        w.when = [](const std::string& out, const std::string&) { return linesStarting(out, "USER ") >= 1; };
        auto r = runWatched(w);
        listsTrueTo(usb / "VST2 Plugins");
        if (r.status == 0) continue;
        ++forced;
        EXPECT_EQ(r.status, 130) << r.err;
        const std::string plain = plainErr(r.err);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(plain, m, stopped)) << plain;
        EXPECT_TRUE(plain.ends_with(m.str(0) + "Interrupted.\n")) << plain;
        standsAlone(r.err, m.str(0));
        EXPECT_TRUE(plain == m.str(0) + "Interrupted.\n" || plain == finishingNotice + m.str(0) + "Interrupted.\n")
            << plain;
        int wavs = 0;
        for (const auto& e : fs::directory_iterator(usb / "VST2 Plugins" / "ZOLT Wavetables"))
            wavs += e.path().extension() == ".wav";
        EXPECT_EQ(std::to_string(wavs), m.str(2));
        EXPECT_GE(wavs, 1);
    }
    EXPECT_EQ(forced, 1) << "the write always ended before the second Ctrl+C";
}

// `--write FOLDER | head -3`: the closed pipe stops the write at the next
// slot, as Ctrl+C would, with 128 + SIGPIPE; a write that was done before the
// pipe closed ends as done.
TEST_F(WriteInterrupts, AClosedOutputStopsTheWriteWithTheListsTrue) {
    TempDir usb;
    auto plugin = makePluginFolder(usb.path());
    ASSERT_EQ(runExe({"--write", plugin.string()}, env("A")).status, 0);
    auto r = run({"bash", "-c", "\"$0\" --write \"$1\" | head -3; exit ${PIPESTATUS[0]}", ZB_EXE, plugin.string()},
                 env("B"));
    EXPECT_EQ(linesStarting(r.out, "USER "), 3) << r.out;
    if (r.status == 0) {
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_EQ(r.status, 141);
        EXPECT_EQ(r.err, "Interrupted.\n") << "killed rather than stopped";
    }
    listsTrueTo(usb / "VST2 Plugins");
}

// An install or update whose output was closed from the start (`| true`)
// does its work, ends with 0 and leaves no download folder (TearDown).
TEST_F(Interrupts, AClosedOutputAfterTheWorkEndsAsDone) {
    auto drive = home_ / "MPC";
    auto folder = drive / "VST2 Plugins" / P;
    for (const auto& args : std::vector<std::vector<std::string>>{{"--install", drive.string(), "2"},
                                                                  {"--update", folder.string()}}) {
        SCOPED_TRACE(args[0]);
        installOld(folder);
        std::vector<std::string> argv = {"bash", "-c", "\"$0\" \"$@\" | true; exit ${PIPESTATUS[0]}", ZB_EXE};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = run(argv, env());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(std::regex_match(r.err, std::regex("Downloading ZOLT Borva 1\\.4\\.2 for Gen 2 \\([0-9.]+ MB\\)\n")))
            << "nothing but the download's line: " << r.err;
        EXPECT_EQ(filesUnder(folder), fresh_);
    }
}

namespace {

// Whether a process whose command line holds `mark` catches SIGINT, that is,
// has come as far as watching for interrupts.
bool catchesInterrupts(const std::string& mark) {
    for (const auto& e : fs::directory_iterator("/proc")) {
        const auto pid = e.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream cmd(e.path() / "cmdline");
        std::string argv((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
        if (argv.find(mark) == std::string::npos) continue;
        std::ifstream status(e.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("SigCgt:") && (std::stoull(line.substr(7), nullptr, 16) >> (SIGINT - 1) & 1))
                return true;
    }
    return false;
}

}  // namespace

// An --add waiting for the library's lock, which another process holds,
// ends at Ctrl+C at once and adds nothing.
TEST(LibraryLock, CtrlCEndsTheWaitAndAddsNothing) {
    TempDir home;
    const auto lib = home / "lib";
    const std::map<std::string, std::string> env = {{"ZOLT_BORVA_WM_DIR", lib.string()}};
    const auto wav = home / "waits-for-the-lock.wav";
    writeBytes(wav, zb::writeWav(tableOf(4, 1.0f)));
    ASSERT_EQ(runExe({"--add", "1", wav.string()}, env).status, 0);
    const std::string before = readText(lib / "library.json");

    int fd = ::open(lib.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    // Let go after a minute at the latest, so a wait that Ctrl+C did not
    // end shows as an add done after it rather than as a hang.
    std::mutex mu;
    std::condition_variable cv;
    bool over = false;
    std::thread holder([&] {
        std::unique_lock lock(mu);
        cv.wait_for(lock, std::chrono::seconds(60), [&] { return over; });
        ::close(fd);
    });
    Watched w{{"--add", "1", wav.string()}, env};
    w.signal = SIGINT;
    w.when = [&](const std::string&, const std::string&) { return catchesInterrupts(wav.string()); };
    auto r = runWatched(w);
    {
        std::lock_guard lock(mu);
        over = true;
    }
    cv.notify_one();
    holder.join();
    EXPECT_EQ(r.status, 130);
    EXPECT_EQ(r.err, "Interrupted.\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readText(lib / "library.json"), before);
}
