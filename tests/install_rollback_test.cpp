// The swap's failures, made by a rename that fails on chosen paths: as root
// no permission can make a rename fail, and the swap is two renames.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>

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

}  // namespace

// Takes the place of the C library's rename for everything in this program.
extern "C" int rename(const char* from, const char* to) {
    if (failingSources().contains(from) || failingTargets().contains(to)) {
        errno = EBUSY;
        return -1;
    }
    return ::renameat(AT_FDCWD, from, AT_FDCWD, to);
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

    // The next install moves the kept plugin out of the staging folder it
    // clears, to a folder outside "VST2 Plugins" that it names; a second
    // failure then still leaves the old plugin on the drive.
    failingSources().clear();
    failingSources().insert((s.staging / P).string());
    std::vector<std::string> told;
    got = installToFolder(s.z, s.folder, nullptr, [&](const std::string& l) { told.push_back(l); });
    ASSERT_FALSE(got);
    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(s.dir.path()))
        if (e.path().filename().string().starts_with(".zolt-borva-kept-")) kept.push_back(e.path() / P);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(readText(kept[0] / "only-in-old.txt"), "old");
    EXPECT_TRUE(got.error().message.ends_with(
        "nothing was changed; the old plugin folder kept by an earlier install is in " + kept[0].string()))
        << got.error().message;
    EXPECT_EQ(told, std::vector<std::string>{"the old plugin folder kept by an earlier install was moved to " +
                                             kept[0].string()});

    failingSources().clear();
    got = installToFolder(s.z, s.folder, nullptr);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_FALSE(fs::exists(s.staging));
    EXPECT_EQ(readText(kept[0] / "only-in-old.txt"), "old") << "no install removes a kept plugin";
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
}
