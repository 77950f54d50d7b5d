// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include "device/folder_target.h"
#include "http-sim/http_sim.h"
#include "http-sim/release_zip.h"
#include "support/mpc_sim.h"

using namespace zbtest;

namespace {

// The plugin folder's name, both inside the release zips and under "VST2 Plugins" on a drive. It
// holds spaces, so each path built from it also tests that the program copes with them.
const std::string P = "ZOLT - VST - ZOLT Borva";

// A download page with releases for both Gens, the program's library and
// temporary folders of its own.
class PluginCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // The page names the Gen 2 zip first and the Gen 1 zip second, so a command that took the
        // first link whatever the Gen would fail the Gen 1 tests.
        web_.file("/dl/index.html", R"(<a href="ZOLT-Borva-1.4.2-Gen2.zip">2</a> <a href="ZOLT-Borva-1.4.2-Gen1.zip">)");
        release("1.4.2", 2, "aarch64");
        release("1.4.2", 1, "armv7");
        // The program gets this folder as TMPDIR, and TearDown walks it with a directory_iterator,
        // which throws when the folder is missing.
        fs::create_directories(home_ / "tmp");
    }
    // Publishes a zip whose name carries the Gen and whose contents carry the processor. The two
    // are independent, so a test can make them disagree. Calling it again with the same version
    // and Gen replaces the earlier zip.
    void release(const std::string& version, int gen, const std::string& arch) {
        TempDir d;
        makeZip(d / "r.zip", releaseItems(version, arch, "Release/" + P + "/"));
        web_.fileCopy("/dl/ZOLT-Borva-" + version + "-Gen" + std::to_string(gen) + ".zip", d / "r.zip");
    }
    // Points the program at this test's own library, download page and temporary folder.
    // StalledInstall turns the same map into NAME=value strings for its child.
    std::map<std::string, std::string> env() const {
        return {{"ZOLT_BORVA_WM_DIR", (home_ / "lib").string()},
                {"ZOLT_BORVA_WM_DOWNLOAD", web_.url("/dl/")},
                {"ZOLT_BORVA_WM_PASSWORD", ""},
                {"TMPDIR", (home_ / "tmp").string()},
                {"DISPLAY", ""},
                {"WAYLAND_DISPLAY", ""}};
    }
    // Every download folder is gone after every command.
    void TearDown() override {
        // ADD_FAILURE doesn't end the loop, so each leftover is named. A test that puts something
        // of its own in this folder has to remove it before it ends.
        for (auto& e : fs::directory_iterator(home_ / "tmp"))
            ADD_FAILURE() << "left behind: " << e.path().filename();
    }
    std::size_t zipRequests() const {
        std::size_t n = 0;
        for (const auto& [path, agent] : web_.requests()) n += path.ends_with(".zip");
        return n;
    }

    HttpSim web_;
    TempDir home_;
};

// Standard error after the one line that tells a download as it starts
// (a pipe gets no progress line); fails the test when the line is missing.
std::string afterDownloadLine(const std::string& err) {
    std::smatch m;
    // Only version 1.4.2 is accepted, with a size in B, kB or MB: "Downloading ZOLT Borva 1.4.2
    // for Gen 2 (3.1 kB)" and its line feed match.
    const std::regex line(R"(^Downloading ZOLT Borva 1\.4\.2 for Gen [12] \([0-9.]+ [kM]?B\)\n)");
    if (!std::regex_search(err, m, line)) {
        ADD_FAILURE() << "no download line in: " << err;
        return err;
    }
    // The suffix refers to characters of err; returning it as a std::string makes a copy. An empty
    // result means the download line was all there was.
    return m.suffix();
}

// Writes over whatever the folder already holds without clearing it, so a test can call it again
// to change the version or processor in place.
void installedPlugin(const fs::path& folder, const std::string& version, const std::string& arch) {
    fs::create_directories(folder);
    writeText(folder / "plugin.json", pluginJson("ZOLT Borva"));
    writeText(folder / "mpc-plugin.json", versionJson(version, arch));
    // A marker for the old folder: it is gone once an update has replaced the folder as a whole,
    // and still there when the update left it alone.
    writeText(folder / "only-in-old.txt", "old");
}

}  // namespace

TEST_F(PluginCommands, Latest) {
    auto r = runExe({"--latest", "2"}, env());
    EXPECT_EQ(r.out, "1.4.2 " + web_.url("/dl/ZOLT-Borva-1.4.2-Gen2.zip") + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);

    // A name in bare text, without a link tag, is found too. "%20" is an encoded space, so the
    // version is 1.5.0 and not 201.5.0, while the printed address keeps the name as the page
    // spells it.
    web_.file("/dl/index.html", "ZOLT-Borva-%201.5.0-Gen1.zip");
    r = runExe({"--latest", "1"}, env());
    EXPECT_EQ(r.out, "1.5.0 " + web_.url("/dl/ZOLT-Borva-%201.5.0-Gen1.zip") + "\n");
    EXPECT_EQ(r.status, 0);

    // A word that isn't a number is taken as Gen 0, for which the page has nothing. That is a
    // failed lookup with status 1, not the status 2 of a missing argument.
    r = runExe({"--latest", "two"}, env());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "No ZOLT Borva download for Gen 0 was found at " + web_.url("/dl/") + ".\n");
    EXPECT_EQ(r.status, 1);
}

TEST_F(PluginCommands, InstallOnADrive) {
    auto drive = home_ / "MPC";
    fs::create_directories(drive);
    // The drive is still empty here, so the install has to create "VST2 Plugins" itself.
    auto r = runExe({"--install", drive.string(), "2"}, env());
    EXPECT_EQ(afterDownloadLine(r.err), "");
    EXPECT_EQ(r.out, "installed 1.4.2: " + (drive / "VST2 Plugins" / P).string() + "\n");
    EXPECT_EQ(r.status, 0);
    // The processor in the installed file shows that the Gen 2 zip was used and not the armv7 one
    // from the same page.
    EXPECT_EQ(readText(drive / "VST2 Plugins" / P / "mpc-plugin.json"), versionJson("1.4.2", "aarch64"));
}

TEST_F(PluginCommands, AVersionFromTheZipReachesTheTerminalEscaped) {
    TempDir d;
    // JSON escapes: a line feed and the escape character in the version.
    makeZip(d / "r.zip", releaseItems("1.4.2\\n\\u001b[2J", "aarch64", P + "/"));
    // Takes the place of the Gen 2 zip from SetUp. Its plugin folder lies at the top of the zip
    // instead of under "Release/", and it must still end up in the same place.
    web_.fileCopy("/dl/ZOLT-Borva-1.4.2-Gen2.zip", d / "r.zip");
    auto drive = home_ / "MPC";
    fs::create_directories(drive);
    auto r = runExe({"--install", drive.string(), "2"}, env());
    EXPECT_EQ(r.status, 0) << r.err;
    // The version printed comes from the zip, not from the page, which says plain 1.4.2. Sent raw,
    // the escape character and "[2J" would clear the terminal; here both control characters appear
    // as visible backslash sequences.
    EXPECT_EQ(r.out, "installed 1.4.2\\n\\x1b[2J: " + (drive / "VST2 Plugins" / P).string() + "\n");
}

TEST_F(PluginCommands, InstallFailuresRemoveTheDownloadFolder) {
    auto drive = home_ / "MPC";
    fs::create_directories(drive);
    // A Gen 1 zip where the Gen 2 release should be.
    release("1.4.2", 2, "armv7");
    auto r = runExe({"--install", drive.string(), "2"}, env());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(afterDownloadLine(r.err), "The download is built for \"armv7\", not a Gen 2 MPC (aarch64).\n");
    EXPECT_EQ(r.status, 1);
    // Not even "VST2 Plugins" was created: the processor is checked before anything is written to
    // the drive.
    EXPECT_TRUE(fs::is_empty(drive));

    // The page still names the zip, so finding the version succeeds and only the download fails.
    fs::remove(web_.root() / "dl" / "ZOLT-Borva-1.4.2-Gen2.zip");
    r = runExe({"--install", drive.string(), "2"}, env());
    // Two spellings of the name are tried, without and with an encoded space before the version,
    // and the message lists each with its status. There is no download line, since no download
    // started.
    EXPECT_EQ(r.err, "ZOLT Borva 1.4.2 for Gen 2 couldn't be downloaded: " +
                         web_.url("/dl/ZOLT-Borva-1.4.2-Gen2.zip") + " (404), " +
                         web_.url("/dl/ZOLT-Borva-%201.4.2-Gen2.zip") + " (404).\n");
    EXPECT_EQ(r.status, 1);
}

TEST_F(PluginCommands, CheckUpdate) {
    auto folder = home_ / "VST2 Plugins" / P;
    // "armv7l" counts as Gen 1 just as the "armv7" in the release does.
    installedPlugin(folder, "1.4.1", "armv7l");
    auto r = runExe({"--check-update", folder.string()}, env());
    EXPECT_EQ(r.out, "installed 1.4.1 (Gen 1); newer: 1.4.2\n");
    EXPECT_EQ(r.status, 0);

    installedPlugin(folder, "1.4.2", "aarch64");
    r = runExe({"--check-update", folder.string()}, env());
    EXPECT_EQ(r.out, "installed 1.4.2 (Gen 2); up to date (newest 1.4.2)\n");
    EXPECT_EQ(r.status, 0);

    // The version itself is readable, but x86_64 belongs to neither Gen, and the check reports
    // that as an unreadable version. It stops before asking the web server.
    installedPlugin(folder, "1.4.2", "x86_64");
    r = runExe({"--check-update", folder.string()}, env());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Can't read the version of " + folder.string() + ".\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(web_.requests().size() == 4u);  // two pages for each check that got that far
}

TEST_F(PluginCommands, UpdateReinstallsEvenTheSameVersion) {
    auto vst = home_ / "VST2 Plugins";
    installedPlugin(vst / P, "1.4.2", "aarch64");
    // The wavetables lie beside the plugin folder, not in it, so replacing that folder must not
    // touch them.
    fs::create_directories(vst / "ZOLT Wavetables");
    writeText(vst / "ZOLT Wavetables" / "U1-01.wav", "wave");
    auto r = runExe({"--update", (vst / P).string()}, env());
    EXPECT_EQ(afterDownloadLine(r.err), "");
    EXPECT_EQ(r.out,
              "ZOLT Borva has been updated from 1.4.2 to 1.4.2. Your wavetables are unchanged. After switching your "
              "MPC back to Standalone mode, load ZOLT Borva on a track to use the new version.\n");
    EXPECT_EQ(r.status, 0);
    // The versions are equal, so only the missing marker shows that the folder really was
    // replaced.
    EXPECT_FALSE(fs::exists(vst / P / "only-in-old.txt"));
    EXPECT_EQ(readText(vst / "ZOLT Wavetables" / "U1-01.wav"), "wave");

    r = runExe({"--update", (home_ / "nowhere").string()}, env());
    EXPECT_EQ(r.err, "Can't read the version of " + (home_ / "nowhere").string() + ".\n");
    EXPECT_EQ(r.status, 1);
}

TEST_F(PluginCommands, AStoppedSwapIsSettledByTheNextCheckOrUpdate) {
    const auto vst = home_ / "VST2 Plugins";
    // The staging folder is a sibling of the plugin folder, so the plugin can be moved in and out
    // by renaming.
    const auto folder = vst / P, staging = vst / ".zolt-borva-install";
    // Killed between the two renames: the old plugin aside, the new one
    // complete (and marked so) but not yet in place.
    installedPlugin(staging / "old", "1.4.1", "armv7l");
    installedPlugin(staging / P, "1.4.2", "aarch64");
    // The "ready" file is what marks the new plugin as complete. With it the stopped install is
    // finished; without it, as further down, it is rolled back.
    writeText(staging / "ready", "");
    auto r = runExe({"--check-update", folder.string()}, env());
    EXPECT_EQ(r.err, "");
    // The check goes on after settling the install and reads the folder just put in place, hence
    // 1.4.2 (Gen 2) and not the old 1.4.1 (Gen 1).
    EXPECT_EQ(r.out, "an install that was stopped halfway was finished: the new plugin is in " + folder.string() +
                         "\ninstalled 1.4.2 (Gen 2); up to date (newest 1.4.2)\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(fs::exists(staging));

    // The new one never got complete: the update starts from the old one.
    fs::remove_all(folder);
    installedPlugin(staging / "old", "1.4.1", "aarch64");
    // A new plugin with only a Presets folder and no "ready" file stands for a copy that was cut
    // short.
    fs::create_directories(staging / P / "Presets");
    r = runExe({"--update", folder.string()}, env());
    EXPECT_EQ(afterDownloadLine(r.err), "");
    // "from 1.4.1" shows that the old plugin was put back before its version was read; until then
    // the plugin folder didn't exist.
    EXPECT_EQ(r.out, "an install that was stopped halfway was rolled back: the old plugin is back in " +
                         folder.string() +
                         "\nZOLT Borva has been updated from 1.4.1 to 1.4.2. Your wavetables are unchanged. After "
                         "switching your MPC back to Standalone mode, load ZOLT Borva on a track to use the new "
                         "version.\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_FALSE(fs::exists(folder / "only-in-old.txt"));
}

TEST_F(PluginCommands, AnUpdateWaitsForAWriteAndThenChangesNothing) {
    const auto folder = home_ / "VST2 Plugins" / P;
    installedPlugin(folder, "1.4.1", "aarch64");
    // This process is in the middle of a write into the plugin folder.
    zb::folderTarget writing(folder.string());
    const std::string held = "held";
    // From this write until close() the target keeps other writers out of the plugin folder, which
    // is why the first update below fails and the second succeeds.
    ASSERT_TRUE(writing.write("Plugin Skins/held.txt", zb::Bytes(held.begin(), held.end())));
    auto r = runExe({"--update", folder.string()}, env());
    // The download line comes first, so the clash is noticed only after the download has begun.
    // TearDown checks that its folder was removed all the same.
    EXPECT_EQ(afterDownloadLine(r.err), "Another write to this MPC is running.\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readText(folder / "mpc-plugin.json"), versionJson("1.4.1", "aarch64"));
    EXPECT_EQ(readText(folder / "only-in-old.txt"), "old");

    writing.close();
    r = runExe({"--update", folder.string()}, env());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readText(folder / "mpc-plugin.json"), versionJson("1.4.2", "aarch64"));
}

// An install whose download stalls after the zip's first byte: the caller
// stops it with a signal once its download folder holds the zip, and gets
// its exit status.
class StalledInstall {
public:
    StalledInstall(HttpSim& web, const std::map<std::string, std::string>& env, const fs::path& drive,
                   const fs::path& temp)
        : temp_(temp) {
        // The route must be in place before the fork, or the child could fetch the whole zip
        // before it stalls.
        web.route("/dl/ZOLT-Borva-1.4.2-Gen2.zip",
                  {{"mode", "slowbody"}, {"delay", 120}, {"file", "dl/ZOLT-Borva-1.4.2-Gen2.zip"}});
        // The strings are built before the fork and outlive the calls below: putenv keeps the
        // pointer it is given instead of copying the text.
        std::vector<std::string> vars;
        for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
        pid_ = ::fork();
        if (pid_ == 0) {
            for (auto& v : vars) ::putenv(v.data());
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execl(ZB_EXE, ZB_EXE, "--install", drive.c_str(), "2", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~StalledInstall() {
        // After stop() or a failed fork pid_ is -1, and kill() with -1 would signal every process
        // this user may signal.
        if (pid_ > 0) stop(SIGKILL);
    }
    // The download folders in the temporary folder that hold the zip.
    std::size_t downloading() const {
        std::size_t n = 0;
        // A folder without the zip doesn't count, so the empty "-live" folder of the next test
        // leaves the result at 1.
        for (auto& e : fs::directory_iterator(temp_)) n += fs::exists(e.path() / "ZOLT-Borva-1.4.2-Gen2.zip");
        return n;
    }
    // Looks every 20 ms for up to 120 seconds. The last count decides, so a zip that appears just
    // as the time runs out still counts.
    bool started() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (downloading() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return downloading() > 0;
    }
    // Sends the signal and returns the exit status, or 128 + the signal
    // that ended it.
    int stop(int signal) {
        ::kill(pid_, signal);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // The process has been reaped and its number may be given to another one, so the
        // destructor must not signal it again.
        pid_ = -1;
        // SIGKILL gives 128 + 9 = 137. For SIGINT, 130 comes out both when the signal ended the
        // process and when it cleaned up and exited with 130 itself.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    fs::path temp_;
    pid_t pid_ = -1;
};

TEST_F(PluginCommands, AKilledInstallsDownloadFolderGoesWithTheNextDownload) {
    auto drive = home_ / "MPC";
    fs::create_directories(drive);
    // A download folder of a process that still runs (this one) stays.
    const auto live = home_ / "tmp" / ("zolt-borva-download-" + std::to_string(::getpid()) + "-live");
    // The process number in the name tells the program whose folder it is; this one belongs to the
    // running test.
    fs::create_directories(live);
    {
        StalledInstall install(web_, env(), drive, home_ / "tmp");
        ASSERT_TRUE(install.started()) << "the install never began its download";
        // SIGKILL can't be caught, so the install has no chance to clean up, and its folder must
        // still be there afterwards.
        EXPECT_EQ(install.stop(SIGKILL), 128 + SIGKILL);
        ASSERT_EQ(install.downloading(), 1u) << "the killed install's download folder is left";
    }
    // Puts back the plain route; with the slow one still set, the next install would stall too.
    web_.route("/dl/ZOLT-Borva-1.4.2-Gen2.zip", {{"file", "dl/ZOLT-Borva-1.4.2-Gen2.zip"}});
    auto r = runExe({"--install", drive.string(), "2"}, env());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(live));
    // Removed by hand because TearDown reports anything left here. That same check proves that the
    // killed install's folder went with the second install.
    fs::remove_all(live);
}

TEST_F(PluginCommands, AnInterruptedInstallRemovesItsDownloadFolder) {
    auto drive = home_ / "MPC";
    fs::create_directories(drive);
    StalledInstall install(web_, env(), drive, home_ / "tmp");
    ASSERT_TRUE(install.started()) << "the install never began its download";
    // Unlike SIGKILL, this signal can be handled, and the program must remove its download folder
    // before it ends.
    EXPECT_EQ(install.stop(SIGINT), 128 + SIGINT);
    EXPECT_TRUE(fs::is_empty(drive));
    // The fixture finds the temporary folder empty.
}

TEST_F(PluginCommands, ArgumentCountsStillMatter) {
    // Each list is one argument short of what its command needs.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--latest"}, {"--install", "x"}, {"--install-ssh", "h"}, {"--update-ssh", "h"}, {"--check-update"}}) {
        auto r = runExe(args, env());
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_TRUE(r.err.starts_with("Missing ")) << r.err;
        EXPECT_TRUE(r.err.ends_with("\nTry 'zolt-borva-wm --help'.\n")) << r.err;
    }
    // The arguments are checked before any network access, so not even the download page was
    // requested.
    EXPECT_TRUE(web_.requests().empty());
}

class PluginCommandsSSH : public PluginCommands {
protected:
    void SetUp() override {
        ZB_REQUIRE_MPC_SIM();
        PluginCommands::SetUp();
    }
};

TEST_F(PluginCommandsSSH, InstallRefusesTheWrongGenBeforeDownloading) {
    MpcSim sim;
    ASSERT_TRUE(sim.running()) << sim.error();
    auto r = runExe({"--install-ssh", sim.address(), "1"}, env());
    EXPECT_EQ(r.out, "");
    // The whole of standard error is compared, without afterDownloadLine: the Gen is checked
    // before a download could start.
    EXPECT_EQ(r.err, "This MPC is a Gen 2 (aarch64), not Gen 1.\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(web_.requests().empty());

    r = runExe({"--install-ssh", sim.address(), "2"}, env());
    EXPECT_EQ(afterDownloadLine(r.err), "");
    EXPECT_EQ(r.out, "installed 1.4.2: /storage/VST2 Plugins/" + P + "\n");
    EXPECT_EQ(r.status, 0);
    // The path printed above is the one on the device; the simulator keeps that tree under its own
    // folder.
    EXPECT_EQ(readText(sim.dir() / "storage" / "VST2 Plugins" / P / "mpc-plugin.json"),
              versionJson("1.4.2", "aarch64"));
    EXPECT_FALSE(fs::exists(sim.dir() / "storage" / ".zolt-borva-install"));
}

TEST_F(PluginCommandsSSH, AnUnknownProcessorSkipsTheGenCheck) {
    MpcSimOptions o;
    // This processor belongs to neither Gen, so there is nothing to hold against the Gen 1 that
    // was asked for, and the install goes ahead.
    o.arch = "x86_64";
    o.drives = "nvme sdcard";
    MpcSim sim(o);
    ASSERT_TRUE(sim.running()) << sim.error();
    auto r = runExe({"--install-ssh", sim.address(), "1"}, env());
    EXPECT_EQ(afterDownloadLine(r.err), "");
    // With these two drives the plugin goes to /nvme, not to the /storage of the default
    // simulator.
    EXPECT_EQ(r.out, "installed 1.4.2: /nvme/VST2 Plugins/" + P + "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readText(sim.dir() / "nvme" / "VST2 Plugins" / P / "mpc-plugin.json"), versionJson("1.4.2", "armv7"));
}

TEST_F(PluginCommandsSSH, UpdateOverSSH) {
    MpcSim sim;
    ASSERT_TRUE(sim.running()) << sim.error();
    installedPlugin(sim.dir() / "storage" / "VST2 Plugins" / P, "1.3.0", "aarch64");
    const std::string folder = "/storage/VST2 Plugins/" + P;
    auto r = runExe({"--update-ssh", sim.address(), folder}, env());
    EXPECT_EQ(afterDownloadLine(r.err), "");
    // Over SSH the message leaves out the advice about switching back to Standalone mode that an
    // update on a drive gives.
    EXPECT_EQ(r.out,
              "ZOLT Borva has been updated from 1.3.0 to 1.4.2. Your wavetables are unchanged. Load ZOLT Borva on a "
              "track to use the new version.\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(fs::exists(sim.dir() / "storage" / "VST2 Plugins" / P / "only-in-old.txt"));

    // The installed version is read before the download, so a wrong folder gives this one message
    // and no download line.
    r = runExe({"--update-ssh", sim.address(), "/storage/none"}, env());
    EXPECT_EQ(r.err, "Can't read the version of /storage/none.\n");
    EXPECT_EQ(r.status, 1);
}
