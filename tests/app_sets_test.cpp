// SPDX-License-Identifier: GPL-3.0-or-later
// The window service's sets, on a real library folder: the calls the page
// makes, and the set a connection keeps of lists not yet written.
#include <gtest/gtest.h>

#include <regex>

#include "support/app_fixture.h"
#include "support/plugin_folder.h"

using namespace zbtest;
using zb::json;

TEST_F(AppTest, SetsAreSavedListedLoadedAndDeleted) {
    EXPECT_EQ(ok("Sets"), json::array());
    fill(app->lib(), 0, 2, "mine");
    json saved = ok("SaveSet", json::array({"  Live   Bank "}));
    EXPECT_EQ(saved["name"], "Live Bank");
    EXPECT_EQ(saved["count"], 2);
    EXPECT_EQ(saved["problem"], "");
    EXPECT_EQ(err("SaveSet", json::array({"Live Bank"})), "there is already a set named Live Bank");
    EXPECT_EQ(err("SaveSet", json::array({" "})), "a set needs a name");

    json sets = ok("Sets");
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0]["name"], "Live Bank");
    EXPECT_EQ(sets[0]["count"], 2);
    EXPECT_EQ(sets[0]["saved"], saved["saved"]);

    // Loading is an edit on the view shown: refused when the library moved on.
    json view = ok("Library");
    app->lib().setDirty(false);
    fill(app->lib(), 2, 1, "later");
    EXPECT_EQ(err("LoadSet", json::array({"Live Bank", view["version"]})), zb::changedElsewhere);
    view = ok("Library");
    json loaded = ok("LoadSet", json::array({"Live Bank", view["version"]}));
    EXPECT_EQ(names(loaded), (std::vector<std::vector<std::string>>{{"mine 1", "mine 2"}, {}, {}}));
    EXPECT_EQ(loaded["dirty"], true);
    EXPECT_GT(loaded["version"].get<int>(), view["version"].get<int>());
    EXPECT_EQ(app->closeQuestion(), "Your changes haven't been written to your MPC. Close anyway?");
    EXPECT_EQ(err("LoadSet", json::array({"Gone", loaded["version"]})), "there is no set named Gone");
    EXPECT_EQ(err("LoadSet", json::array({"a/b", loaded["version"]})),
              "a set's name can't hold / \\ : * ? \" < > or |");

    EXPECT_EQ(ok("DeleteSet", json::array({"Live Bank"})), json::array());
    EXPECT_EQ(err("DeleteSet", json::array({"Live Bank"})), "there is no set named Live Bank");
    // Its own edits send the page no "library" event.
    for (const auto& e : host.events()) EXPECT_NE(e.name, "library");
}

// Connecting replaces the lists with the MPC's; unwritten ones are kept
// first as "Before <drive> <UTC time>", clean ones are not.
TEST_F(AppTest, ConnectingKeepsUnwrittenListsAsASet) {
    fs::path plugin = pluginWith(drive("MPC Live"), 3);
    fill(app->lib(), 1, 2, "unwritten");
    json r = ok("ConnectUSB", json::array({""}));
    EXPECT_EQ(r["found"], 3);
    const std::string kept = r["kept"];
    EXPECT_TRUE(std::regex_match(kept, std::regex("Before MPC Live [0-9]{8}T[0-9]{6}Z"))) << kept;
    json sets = ok("Sets");
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0]["name"], kept);
    EXPECT_EQ(sets[0]["count"], 2);
    EXPECT_EQ(names(r["lib"])[0], (std::vector<std::string>{"wave 1", "wave 2", "wave 3"}));

    // Nothing unwritten now: connecting again keeps nothing.
    ok("Disconnect");
    r = ok("ConnectUSB", json::array({plugin.string()}));
    EXPECT_EQ(r["kept"], "");
    EXPECT_EQ(ok("Sets").size(), 1u);

    // What was kept comes back whole.
    json loaded = ok("LoadSet", json::array({kept, ok("Library")["version"]}));
    EXPECT_EQ(names(loaded)[1], (std::vector<std::string>{"unwritten 1", "unwritten 2"}));
}

// A plugin folder chosen anywhere names its drive by the folder above
// "VST2 Plugins", or by its own parent.
TEST_F(AppTest, TheKeptSetNamesWhereTheFolderIs) {
    struct Case {
        fs::path plugin;
        std::string place;
    };
    const fs::path loose = home / "loose" / "Borva copy";
    fs::create_directories(loose.parent_path());
    fs::copy(pluginWith(home / "first", 1), loose, fs::copy_options::recursive);
    for (const Case& c : {Case{pluginWith(home / "A very long drive name indeed", 1), "A very long driv"},
                          Case{loose, "loose"}}) {
        fill(app->lib(), 0, 1, "unwritten");
        json r = ok("ConnectUSB", json::array({c.plugin.string()}));
        const std::string kept = r["kept"];
        EXPECT_TRUE(std::regex_match(kept, std::regex("Before " + c.place + " [0-9]{8}T[0-9]{6}Z"))) << kept;
        EXPECT_LE(kept.size(), 40u);
        ok("Disconnect");
    }
}
