// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "http-sim/release_zip.h"
#include "common/quote.h"
#include "install/borva_zip.h"
#include "install/install_local.h"
#include "support/test_support.h"

using namespace zb;
using namespace zbtest;

namespace {

// Tests installing a release zip into a plugin folder or onto a drive, with real files in
// temporary folders. A test builds a zip with makeZip, passes it through checked() and hands the
// result to installToFolder or installToDrive, then looks at the disk and at the error message.
// The install reads the zip from disk again, so a test can swap or delete it between the two
// steps. Error and result texts are matched literally, so a change of wording there has to be made
// here too. The last test covers only the closing sentences and touches no files.
const std::string P = "ZOLT - VST - ZOLT Borva";

// An ASSERT can't be used in a function that returns a value, so a refused zip is recorded as a
// failure and the test runs on with an empty borvaZip.
borvaZip checked(const fs::path& zip, int gen = 2) {
    auto z = checkBorvaZip(zip, gen);
    EXPECT_TRUE(z) << z.error().message;
    return z ? *z : borvaZip{};
}

unsigned modeOf(const fs::path& p) {
    // Zeroed, so a path that doesn't exist gives mode 0; lstat looks at a link itself and not at
    // its target.
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// Every file below the folder with its content, for "nothing changed".
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        auto rel = fs::relative(e.path(), root).string();
        // Modes and times are not recorded, and whatever is not a regular file reads as "<dir>". A
        // link to a file would show that file's content.
        out[rel] = e.is_regular_file() ? readText(e.path()) : std::string("<dir>");
    }
    return out;
}

// only-in-old.txt and U1-01.png have no counterpart in releaseItems. If they are gone, the folder
// was replaced and not merged; if they are still there, the old plugin was left alone.
void oldPlugin(const fs::path& folder) {
    fs::create_directories(folder / "Plugin Skins");
    writeText(folder / "plugin.json", pluginJson("ZOLT Borva"));
    writeText(folder / "mpc-plugin.json", versionJson("1.0.0", "aarch64"));
    writeText(folder / "only-in-old.txt", "old");
    writeText(folder / "Plugin Skins" / "U1-01.png", "picture");
}

}  // namespace

TEST(InstallToDrive, MakesVST2PluginsAndInstallsFresh) {
    TempDir dir;
    auto drive = dir / "MPC";
    fs::create_directories(drive);
    // The plugin sits one level down in this zip, under "x/", and that level must not show up on
    // the drive.
    makeZip(dir / "r.zip", releaseItems("1.4.2", "aarch64", "x/" + P + "/"));
    auto z = checked(dir / "r.zip");
    auto got = installToDrive(z, drive, nullptr);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, drive / "VST2 Plugins" / P);
    EXPECT_EQ(readText(*got / "mpc-plugin.json"), versionJson("1.4.2", "aarch64"));
    EXPECT_EQ(readText(*got / "Plugin Skins" / "user_slots.json"), R"({"lists": 3})");
    // Only the execute bits count here: 0755 & 0111 is 0111, while 0644 & 0111 is 0.
    EXPECT_EQ(modeOf(*got / "ZOLT Borva.so") & 0111, 0111u);
    EXPECT_EQ(modeOf(*got / "plugin.json") & 0111, 0u);
    // releaseItems has no entry for Presets itself, so the folder has to be made from the path of
    // Init.fxp.
    EXPECT_TRUE(fs::is_directory(*got / "Presets"));
    EXPECT_FALSE(fs::exists(drive / "VST2 Plugins" / ".zolt-borva-install"));
    EXPECT_EQ(snapshot(drive / "VST2 Plugins").size(), 8u);  // the plugin folder and its 7 entries
}

TEST(InstallToDrive, ADriveThatCantHoldTheFolder) {
    TempDir dir;
    // No folder can be made below a plain file, not even by root, so this fails whoever runs the
    // tests.
    writeText(dir / "drive", "a file, not a drive");
    makeZip(dir / "r.zip", releaseItems());
    auto got = installToDrive(checked(dir / "r.zip"), dir / "drive", nullptr);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().message.starts_with("can't make the VST2 Plugins folder on " + (dir / "drive").string() +
                                                ": "))
        << got.error().message;
}

TEST(InstallToFolder, UpdateReplacesTheWholeFolderAndNothingBeside) {
    TempDir dir;
    auto vst = dir / "VST2 Plugins";
    oldPlugin(vst / P);
    fs::create_directories(vst / "ZOLT Wavetables");
    writeText(vst / "ZOLT Wavetables" / "U1-01.wav", "user wave");
    fs::create_directories(vst / "Other Plugin");
    writeText(vst / "Other Plugin" / "plugin.json", "other");
    auto besideBefore = snapshot(vst);
    makeZip(dir / "r.zip", releaseItems("1.5.0"));
    auto got = installToFolder(checked(dir / "r.zip"), vst / P, nullptr);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_FALSE(fs::exists(vst / P / "only-in-old.txt"));
    EXPECT_FALSE(fs::exists(vst / P / "Plugin Skins" / "U1-01.png"));
    EXPECT_EQ(readText(vst / P / "Presets" / "Init.fxp"), "preset 1.5.0");
    EXPECT_FALSE(fs::exists(vst / ".zolt-borva-install"));
    auto besideAfter = snapshot(vst);
    for (const auto& [name, content] : besideBefore) {
        // The paths are relative to vst, so this skips the plugin folder and everything in it,
        // which is meant to change.
        if (name.starts_with(P)) continue;
        // Looking up a path that has vanished adds it with an empty text, so a deleted "user wave"
        // file shows up as a mismatch.
        EXPECT_EQ(besideAfter[name], content) << name;
    }
}

TEST(InstallToFolder, ATrailingSlashStillNamesThePluginFolder) {
    TempDir dir;
    auto vst = dir / "VST2 Plugins";
    oldPlugin(vst / P);
    makeZip(dir / "r.zip", releaseItems("1.5.0"));
    // A path that ends in "/" has an empty filename() and its parent_path() is the plugin folder
    // itself, so name and parent can't be taken from it as it stands.
    auto got = installToFolder(checked(dir / "r.zip"), (vst / P).string() + "/", nullptr);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, vst / P);
    EXPECT_FALSE(fs::exists(vst / P / "only-in-old.txt"));
    EXPECT_FALSE(fs::exists(vst / ".zolt-borva-install"));
}

TEST(InstallToFolder, ALeftoverStagingFolderIsClearedFirst) {
    TempDir dir;
    auto vst = dir / "VST2 Plugins";
    // The junk lies in the very folder where the new plugin is unpacked, so without the clearing
    // it would move into place along with it.
    fs::create_directories(vst / ".zolt-borva-install" / P / "stale");
    writeText(vst / ".zolt-borva-install" / P / "stale" / "junk.bin", "junk");
    writeText(vst / ".zolt-borva-install" / P / "junk.txt", "junk");
    makeZip(dir / "r.zip", releaseItems());
    auto got = installToFolder(checked(dir / "r.zip"), vst / P, nullptr);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_FALSE(fs::exists(vst / P / "stale"));
    EXPECT_FALSE(fs::exists(vst / P / "junk.txt"));
    EXPECT_FALSE(fs::exists(vst / ".zolt-borva-install"));
}

TEST(InstallToFolder, BadNamesChangeNothing) {
    const std::string pre = P + "/";
    // Seen from the plugin folder, "a/../../x" goes one down and two up and ends one level above
    // it; "a/./../../../x" ends two above. The others climb at once, use a backslash, or leave an
    // absolute path once the prefix is off.
    std::vector<std::string> bad = {pre + "../x", pre + "a/../../x", pre + "Presets\\evil.fxp", pre + "/etc/x",
                                    pre + "..", pre + "a/./../../../x"};
    for (const auto& name : bad) {
        TempDir dir;
        auto vst = dir / "VST2 Plugins";
        oldPlugin(vst / P);
        auto before = snapshot(dir.path());
        auto items = releaseItems();
        // The bad entry comes last: nothing before it may be written either.
        items.push_back({name, "payload"});
        makeZip(dir / "r.zip", items);
        // Taken once r.zip exists, or the zip itself would count as a change. It covers the whole
        // temporary folder, so a file that landed outside vst is noticed too.
        before = snapshot(dir.path());
        // checked() expects these zips to pass, so it is the install that must refuse the name.
        auto got = installToFolder(checked(dir / "r.zip"), vst / P, nullptr);
        ASSERT_FALSE(got) << name;
        EXPECT_EQ(got.error().message, "installing on " + vst.string() + " failed (the zip has a bad file name " +
                                           zb::quoted(name) + "): nothing was changed");
        EXPECT_EQ(snapshot(dir.path()), before) << name;
    }
}

TEST(InstallToFolder, ALinkInTheZipBecomesAPlainFile) {
    TempDir dir;
    auto items = releaseItems();
    // 0120777 marks a symlink, and its data is the target. A real link would lead out of the
    // plugin folder; the second one points to a name beside it and is treated the same way.
    items.push_back({P + "/escape", "/etc", 0120777});
    items.push_back({P + "/lib.so", "lib.so.1", 0120777});
    makeZip(dir / "r.zip", items);
    auto got = installToFolder(checked(dir / "r.zip"), dir / "VST2 Plugins" / P, nullptr);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_FALSE(fs::is_symlink(*got / "escape"));
    EXPECT_TRUE(fs::is_regular_file(*got / "escape"));
    EXPECT_EQ(readText(*got / "escape"), "/etc");
    EXPECT_FALSE(fs::is_symlink(*got / "lib.so"));
}

TEST(InstallToFolder, AFolderWithoutPluginJsonLeavesTheOldOne) {
    TempDir dir;
    auto vst = dir / "VST2 Plugins";
    oldPlugin(vst / P);
    makeZip(dir / "r.zip", releaseItems());
    auto z = checked(dir / "r.zip");
    // The file changed after the check.
    makeZip(dir / "r.zip", {{P + "/", "", 040755}, {P + "/readme.txt", "no plugin here"}});
    auto before = snapshot(dir / "VST2 Plugins");
    // z still describes the first zip, so the missing plugin.json can only be found by looking at
    // what was really unpacked.
    auto got = installToFolder(z, vst / P, nullptr);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "installing on " + vst.string() +
                                       " failed (the plugin folder came out without its plugin.json): nothing was "
                                       "changed");
    EXPECT_EQ(snapshot(vst), before);
}

TEST(InstallToFolder, AZipThatIsGoneChangesNothing) {
    TempDir dir;
    auto vst = dir / "VST2 Plugins";
    oldPlugin(vst / P);
    makeZip(dir / "r.zip", releaseItems());
    auto z = checked(dir / "r.zip");
    fs::remove(dir / "r.zip");
    auto before = snapshot(vst);
    auto got = installToFolder(z, vst / P, nullptr);
    ASSERT_FALSE(got);
    // Only the two ends of the message are matched; the details of the failed open in between are
    // left free.
    EXPECT_TRUE(got.error().message.starts_with("installing on " + vst.string() + " failed (open "))
        << got.error().message;
    EXPECT_TRUE(got.error().message.ends_with("): nothing was changed"));
    EXPECT_EQ(snapshot(vst), before);
}

TEST(InstallToFolder, ReportsOneIncreasingFractionPerFile) {
    TempDir dir;
    makeZip(dir / "r.zip", releaseItems());
    auto z = checked(dir / "r.zip");
    std::vector<double> seen;
    auto got = installToFolder(z, dir / "VST2 Plugins" / P, [&](double f) { seen.push_back(f); });
    ASSERT_TRUE(got) << got.error().message;
    ASSERT_EQ(seen.size(), 5u);  // five files, two folders
    // Strictly greater: a repeated value fails as well as one that goes back.
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]);
    EXPECT_DOUBLE_EQ(seen.back(), 1.0);

    // A fraction needs a total. With 0 here the callback must stay silent, yet the install must
    // still succeed, this time over the folder the first run left.
    z.Unpacked = 0;
    seen.clear();
    got = installToFolder(z, dir / "VST2 Plugins" / P, [&](double f) { seen.push_back(f); });
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_TRUE(seen.empty());
}

TEST(InstalledText, WordsForUSBAndSSH) {
    EXPECT_EQ(installedText("1.4.2", "/storage/VST2 Plugins", false),
              "ZOLT Borva 1.4.2 is now installed in /storage/VST2 Plugins on your MPC. Restart your MPC once so ZOLT "
              "Borva appears in the plugin browser.");
    // With true, "on your MPC" is dropped and the next sentence starts with "After" instead of the
    // restart advice.
    EXPECT_TRUE(installedText("1.4.2", "E:", true).starts_with("ZOLT Borva 1.4.2 is now installed in E:. After"));
    EXPECT_EQ(updatedText("1.4.2", "1.5.0", false),
              "ZOLT Borva has been updated from 1.4.2 to 1.5.0. Your wavetables are unchanged. Load ZOLT Borva on a "
              "track to use the new version.");
    // An update asks for no restart in either form; true only puts the switch back to Standalone
    // mode before loading the plugin.
    EXPECT_EQ(updatedText("1.4.2", "1.5.0", true),
              "ZOLT Borva has been updated from 1.4.2 to 1.5.0. Your wavetables are unchanged. After switching your "
              "MPC back to Standalone mode, load ZOLT Borva on a track to use the new version.");
}
