// SPDX-License-Identifier: GPL-3.0-or-later
// The swap's failures, made by a rename that fails on chosen paths: as root
// no permission can make a rename fail, and the swap is two renames. A
// rename may also end its process at once once done, as a kill would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "http-sim/release_zip.h"
#include "install/borva_zip.h"
#include "install/install_local.h"
#include "support/test_support.h"

namespace {

// Renames of these source paths fail.
std::set<std::string>& failingSources() {
    static std::set<std::string> s;
    return s;
}

// Renames onto these target paths fail.
std::set<std::string>& failingTargets() {
    static std::set<std::string> s;
    return s;
}

// Renames of these source paths end the process once done.
std::set<std::string>& killingSources() {
    static std::set<std::string> s;
    return s;
}

}  // namespace

// Takes the place of the C library's rename for everything in this program.
extern "C" int rename(const char* from, const char* to) {
    if (failingSources().contains(from) || failingTargets().contains(to)) {
        errno = EBUSY;
        return -1;
    }
    int r = ::renameat(AT_FDCWD, from, AT_FDCWD, to);
    if (killingSources().contains(from)) ::raise(SIGKILL);
    return r;
}

using namespace zb;
using namespace zbtest;

namespace {

const std::string P = "ZOLT - VST - ZOLT Borva";

struct Swap {
    TempDir dir;
    fs::path vst = dir / "VST2 Plugins";
    fs::path folder = vst / P;
    fs::path staging = vst / ".zolt-borva-install";
    borvaZip z;
    Swap() {
        fs::create_directories(folder);
        writeText(folder / "plugin.json", pluginJson("ZOLT Borva"));
        writeText(folder / "only-in-old.txt", "old");
        makeZip(dir / "r.zip", releaseItems("1.5.0"));
        auto c = checkBorvaZip(dir / "r.zip", 2);
        EXPECT_TRUE(c);
        if (c) z = *c;
    }
    ~Swap() {
        failingSources().clear();
        failingTargets().clear();
        killingSources().clear();
    }
    // An install in a process of its own, killed right after its first
    // rename: the old plugin moved aside, the new one not yet in place.
    void killedBetweenTheRenames() {
        pid_t pid = ::fork();
        if (pid == 0) {
            killingSources().insert(folder.string());
            (void)installToFolder(z, folder, nullptr);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the install was not killed: " << status;
        ASSERT_FALSE(fs::exists(folder));
        ASSERT_TRUE(fs::exists(staging / "old" / "only-in-old.txt"));
    }
    std::vector<std::string> told;
    lineReporter tell() {
        return [this](const std::string& l) { told.push_back(l); };
    }
    bool keptAnywhere() const {
        for (const auto& e : fs::recursive_directory_iterator(dir.path()))
            if (e.path().filename().string().starts_with(".zolt-borva-kept-")) return true;
        return false;
    }
};

}  // namespace

TEST(InstallSwap, OldFolderThatCantMoveAsideStays) {
    Swap s;
    failingSources().insert(s.folder.string());
    auto got = installToFolder(s.z, s.folder, nullptr);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "installing on " + s.vst.string() + " failed (rename " + s.folder.string() + " " +
                                       (s.staging / "old").string() + ": device or resource busy): nothing was changed");
    EXPECT_EQ(readText(s.folder / "only-in-old.txt"), "old");
    EXPECT_FALSE(fs::exists(s.staging));
}

TEST(InstallSwap, NewFolderThatCantMoveInPutsTheOldBack) {
    Swap s;
    failingSources().insert((s.staging / P).string());
    auto got = installToFolder(s.z, s.folder, nullptr);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "installing on " + s.vst.string() + " failed (rename " +
                                       (s.staging / P).string() + " " + s.folder.string() +
                                       ": device or resource busy): nothing was changed");
    EXPECT_EQ(readText(s.folder / "only-in-old.txt"), "old");
    EXPECT_FALSE(fs::exists(s.folder / "Presets"));
    EXPECT_FALSE(fs::exists(s.staging));
}

TEST(InstallSwap, WhenTheOldCantGoBackItIsKeptAndNamed) {
    Swap s;
    failingSources().insert((s.staging / P).string());
    failingSources().insert((s.staging / "old").string());
    auto got = installToFolder(s.z, s.folder, nullptr);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "installing on " + s.vst.string() + " failed (rename " +
                                       (s.staging / P).string() + " " + s.folder.string() +
                                       ": device or resource busy): the old plugin folder could not be put back and "
                                       "is kept in " +
                                       (s.staging / "old").string());
    EXPECT_EQ(readText(s.staging / "old" / "only-in-old.txt"), "old");
    EXPECT_FALSE(fs::exists(s.folder));

    // The next install first puts the old plugin back in its place, and
    // says so; its own failure then still leaves the old plugin there.
    failingSources().clear();
    failingSources().insert((s.staging / P).string());
    std::vector<std::string> told;
    got = installToFolder(s.z, s.folder, nullptr, [&](const std::string& l) { told.push_back(l); });
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().message.ends_with("): nothing was changed")) << got.error().message;
    EXPECT_EQ(told, std::vector<std::string>{"an install that was stopped halfway was rolled back: the old plugin is "
                                             "back in " +
                                             s.folder.string()});
    EXPECT_EQ(readText(s.folder / "only-in-old.txt"), "old");
    EXPECT_FALSE(fs::exists(s.staging));

    failingSources().clear();
    got = installToFolder(s.z, s.folder, nullptr);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_FALSE(fs::exists(s.staging));
    EXPECT_FALSE(s.keptAnywhere());
}

TEST(InstallSwap, AnOldPluginThatCantGoBackLeavesTheStagingFolderAtOnce) {
    Swap s;
    // Nothing can be moved into the plugin folder's place, so neither the
    // new plugin nor the old one goes there; moving elsewhere works.
    failingTargets().insert(s.folder.string());
    auto got = installToFolder(s.z, s.folder, nullptr);
    ASSERT_FALSE(got);
    const std::string says = "the old plugin folder could not be put back and is kept in ";
    auto at = got.error().message.find(says);
    ASSERT_NE(at, std::string::npos) << got.error().message;
    fs::path kept = got.error().message.substr(at + says.size());
    EXPECT_EQ(kept.parent_path().parent_path(), s.dir.path()) << "outside VST2 Plugins";
    EXPECT_EQ(readText(kept / "only-in-old.txt"), "old");
    EXPECT_FALSE(fs::exists(s.staging));

    // Kept whole because nothing else held the old plugin: no install
    // removes it.
    failingTargets().clear();
    got = installToFolder(s.z, s.folder, nullptr);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(readText(kept / "only-in-old.txt"), "old");
}

TEST(InstallSwap, AKillBetweenTheRenamesIsFinishedByTheNextRun) {
    // The next check, or the next install, finds the new plugin complete
    // and finishes the swap.
    for (bool byInstall : {false, true}) {
        SCOPED_TRACE(byInstall ? "install" : "check");
        Swap s;
        s.killedBetweenTheRenames();
        if (byInstall) {
            auto got = installToFolder(s.z, s.folder, nullptr, s.tell());
            ASSERT_TRUE(got) << got.error().message;
        } else {
            auto got = finishStoppedInstall(s.folder, s.tell());
            ASSERT_TRUE(got) << got.error().message;
            EXPECT_EQ(*got, "");
        }
        EXPECT_EQ(s.told, std::vector<std::string>{"an install that was stopped halfway was finished: the new plugin "
                                                   "is in " +
                                                   s.folder.string()});
        EXPECT_TRUE(fs::exists(s.folder / "Presets" / "Init.fxp"));
        EXPECT_TRUE(fs::exists(s.folder / "plugin.json"));
        EXPECT_FALSE(fs::exists(s.folder / "only-in-old.txt"));
        EXPECT_FALSE(fs::exists(s.staging));
        EXPECT_FALSE(s.keptAnywhere());
    }
}

TEST(InstallSwap, AKillBetweenTheRenamesWithoutACompleteNewPluginIsRolledBack) {
    // The new folder can't be trusted (it lost its plugin.json, or the run
    // never marked it complete): the old plugin goes back in its place.
    for (const char* lost : {"ready", "ZOLT - VST - ZOLT Borva/plugin.json"}) {
        SCOPED_TRACE(lost);
        Swap s;
        s.killedBetweenTheRenames();
        fs::remove(s.staging / lost);
        auto got = finishStoppedInstall(s.folder, s.tell());
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(s.told, std::vector<std::string>{"an install that was stopped halfway was rolled back: the old "
                                                   "plugin is back in " +
                                                   s.folder.string()});
        EXPECT_EQ(readText(s.folder / "only-in-old.txt"), "old");
        EXPECT_FALSE(fs::exists(s.staging));
        EXPECT_FALSE(s.keptAnywhere());
    }
}

TEST(InstallSwap, AHalfDeletedOldPluginIsNotKept) {
    // A kill during the clean-up after a swap: the new plugin is in place,
    // the old one in the staging folder half gone. Nothing needs it.
    Swap s;
    fs::create_directories(s.staging / "old" / "Presets");
    writeText(s.staging / "old" / "Presets" / "left.fxp", "half");
    auto got = finishStoppedInstall(s.folder, s.tell());
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_TRUE(s.told.empty());
    EXPECT_FALSE(fs::exists(s.staging));

    fs::create_directories(s.staging / "old" / "Presets");
    auto installed = installToFolder(s.z, s.folder, nullptr, s.tell());
    ASSERT_TRUE(installed) << installed.error().message;
    EXPECT_TRUE(s.told.empty());
    EXPECT_FALSE(fs::exists(s.staging));
    EXPECT_FALSE(s.keptAnywhere());
}
