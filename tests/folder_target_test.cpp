#include <gtest/gtest.h>

#include "device/folder_target.h"
#include "device/resolve.h"
#include "support/target_contract.h"
#include "support/test_support.h"

using namespace zbtest;

namespace {

zb::Bytes bytesOf(const std::string& s) { return zb::Bytes(s.begin(), s.end()); }

fs::path pluginIn(const TempDir& d) {
    fs::path p = d / "drive" / "VST2 Plugins" / "ZOLT - VST - ZOLT Borva";
    fs::create_directories(p);
    return p;
}

}  // namespace

TEST(FolderTarget, MeetsTheTargetContract) {
    std::vector<std::unique_ptr<TempDir>> dirs;
    runTargetContract([&dirs] {
        dirs.push_back(std::make_unique<TempDir>());
        fs::path plugin = pluginIn(*dirs.back());
        return onLocalFolder(plugin, std::make_unique<zb::folderTarget>(plugin.string()));
    });
}

TEST(FolderTarget, ResolvesLexically) {
    struct c {
        std::string base, name, want;
    };
    for (const auto& k : std::vector<c>{
             {"/m/VST2 Plugins/ZOLT - VST - ZOLT Borva", "../ZOLT Wavetables/U1-01.wav", "/m/VST2 Plugins/ZOLT Wavetables/U1-01.wav"},
             {"/m/VST2 Plugins/ZOLT - VST - ZOLT Borva/", "Plugin Skins//./a.png", "/m/VST2 Plugins/ZOLT - VST - ZOLT Borva/Plugin Skins/a.png"},
             {"/m/P", "x/../../P/y", "/m/P/y"},
             {"/m/P", "..", "/m"},
             {"/m/P", "/etc/passwd", "/m/P/etc/passwd"},
             {"rel/P", "../W/n.txt", "rel/W/n.txt"},
             {"P", "../W/n.txt", "W/n.txt"},
             {"", "Plugin Skins/../plugin.json", "plugin.json"},
             {".", "../x", "../x"},
             {"../P", "../W", "../W"},
             {"../..", "../x", "../../../x"},
             {".", "x/../..", ".."},
             {"/P", "../x", "/x"},
             {"/", "x", "/x"},
         }) {
        SCOPED_TRACE(k.base + " + " + k.name);
        zb::folderTarget t(k.base);
        auto p = t.p(k.name);
        ASSERT_TRUE(p) << p.error().message;
        EXPECT_EQ(p->string(), k.want);
    }
}

TEST(FolderTarget, RefusesNamesLeavingTheParentOfItsBase) {
    struct c {
        std::string base, name;
    };
    for (const auto& k : std::vector<c>{
             {"/m/VST2 Plugins/ZOLT - VST - ZOLT Borva", "../../etc/passwd"},
             {"/m/VST2 Plugins/ZOLT - VST - ZOLT Borva", "../ZOLT Wavetables/../../x"},
             {"/m/P", "a/b/../../../../x"},
             {"rel/P", "../../x"},
             {"P", "../../x"},
             {"", "../../x"},
             {"../..", "../../../../x"},
             {".", "../../x"},
             {"../P", "../../x"},
         }) {
        SCOPED_TRACE(k.base + " + " + k.name);
        zb::folderTarget t(k.base);
        auto p = t.p(k.name);
        ASSERT_FALSE(p) << p->string();
        EXPECT_EQ(p.error().message, "\"" + k.name + "\" leads outside the folder that holds the plugin folder");
    }
}

TEST(FolderTarget, WhereIsTheBaseAsGiven) {
    EXPECT_EQ(zb::folderTarget("E:\\X").where(), "E:\\X");
    EXPECT_EQ(zb::folderTarget("/media/MPC User/VST2 Plugins/ZOLT - VST - ZOLT Borva/").where(),
              "/media/MPC User/VST2 Plugins/ZOLT - VST - ZOLT Borva/");
}

TEST(FolderTarget, FailedWriteKeepsTheOldFile) {
    TempDir d;
    fs::path plugin = pluginIn(d);
    zb::folderTarget t(plugin.string());
    ASSERT_TRUE(t.write("Plugin Skins/user_stamp.txt", bytesOf("old stamp")));

    // A folder in the temp file's place makes the write fail after the
    // folders were made and before anything replaces the file.
    fs::create_directories(plugin / "Plugin Skins" / "user_stamp.txt.tmp" / "inside");
    auto st = t.write("Plugin Skins/user_stamp.txt", bytesOf("new"));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message,
              "open " + (plugin / "Plugin Skins" / "user_stamp.txt.tmp").string() + ": is a directory");
    EXPECT_EQ(readText(plugin / "Plugin Skins" / "user_stamp.txt"), "old stamp");
}

TEST(FolderTarget, FolderThatCannotBeMadeFailsAndWritesNothing) {
    TempDir d;
    fs::path plugin = pluginIn(d);
    writeText(plugin.parent_path() / "ZOLT Wavetables", "a file where the folder should be");
    zb::folderTarget t(plugin.string());
    auto st = t.write("../ZOLT Wavetables/U1-01.wav", bytesOf("wav"));
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message.starts_with("mkdir " + (plugin.parent_path() / "ZOLT Wavetables").string() + ": "))
        << st.error().message;
    EXPECT_EQ(readText(plugin.parent_path() / "ZOLT Wavetables"), "a file where the folder should be");
}

TEST(FolderTarget, ErrorsNameTheOperationAndThePath) {
    TempDir d;
    fs::path plugin = pluginIn(d);
    zb::folderTarget t(plugin.string());
    auto r = t.read("plugin.json");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "open " + (plugin / "plugin.json").string() + ": no such file or directory");

    auto c = t.copyFile("Plugin Skins/user_wt_empty.png", "Plugin Skins/user_wt_U1-01.png");
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().message,
              "open " + (plugin / "Plugin Skins" / "user_wt_empty.png").string() + ": no such file or directory");

    // A folder that still holds files can't be removed as a file.
    fs::create_directories(plugin / "Plugin Skins" / "keep");
    writeText(plugin / "Plugin Skins" / "keep" / "x", "x");
    auto rm = t.remove("Plugin Skins/keep");
    ASSERT_FALSE(rm);
    EXPECT_TRUE(rm.error().message.starts_with("remove " + (plugin / "Plugin Skins" / "keep").string() + ": "))
        << rm.error().message;
}
