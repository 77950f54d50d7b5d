// SPDX-License-Identifier: GPL-3.0-or-later
// "Your sounds" against real folders: what the page is shown of a chosen
// folder (names and ids, never a path), going in and out of folders, what
// a file is read for, links that lead out, and adding with the drops' texts.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "desktop/app_text.h"
#include "support/app_fixture.h"
#include "wav/wav.h"

using namespace zbtest;
using zb::json;

namespace {

using lists = std::vector<std::vector<std::string>>;

std::vector<std::string> itemNames(const json& page) {
    std::vector<std::string> out;
    for (const auto& i : page["items"]) out.push_back(i["name"].get<std::string>() + (i["folder"] ? "/" : ""));
    return out;
}

std::string idOf(const json& page, const std::string& name) {
    for (const auto& i : page["items"])
        if (i["name"] == name) return i["id"];
    ADD_FAILURE() << name << " is not listed";
    return "";
}

class BrowseTest : public AppTest {
protected:
    // sounds/: A.wav (one frame), b.wav (three), c.WT (no table), notes.txt,
    // .hidden.wav, Pads/soft.wav (two), in.wav (a link to b.wav), out.wav
    // and away/ (links to a WAV and a folder outside it).
    BrowseTest() {
        sounds = home / "sounds";
        fs::create_directories(sounds / "Pads");
        writeBytes(sounds / "A.wav", wavOf(1, 1));
        writeBytes(sounds / "b.wav", wavOf(3, 2));
        writeText(sounds / "c.WT", "not a table");
        writeText(sounds / "notes.txt", "a text file");
        writeBytes(sounds / ".hidden.wav", wavOf(1, 3));
        writeBytes(sounds / "Pads" / "soft.wav", wavOf(2, 4));
        fs::create_directories(home / "elsewhere");
        writeBytes(home / "elsewhere" / "secret.wav", wavOf(2, 5));
        fs::create_symlink("b.wav", sounds / "in.wav");
        fs::create_symlink(home / "elsewhere" / "secret.wav", sounds / "out.wav");
        fs::create_symlink(home / "elsewhere", sounds / "away");
    }

    json choose(const fs::path& folder) {
        host.answerFolder(folder.string());
        return ok("ChooseSounds");
    }

    fs::path sounds;
};

}  // namespace

TEST_F(BrowseTest, AFolderIsListedByNameWithFoldersFirstAndNoPath) {
    EXPECT_EQ(ok("Sounds")["chosen"], false);
    json page = choose(sounds);
    EXPECT_EQ(page["chosen"], true);
    EXPECT_EQ(itemNames(page), (std::vector<std::string>{"Pads/", "A.wav", "b.wav", "c.WT", "in.wav", "out.wav"}));
    EXPECT_EQ(page["folder"], json::array({"sounds"}));
    EXPECT_EQ(page["up"], "");
    EXPECT_EQ(page["total"], 6);
    // The page learns names and ids, never where the folder is.
    EXPECT_EQ(page.dump().find(home.path().string()), std::string::npos) << page.dump();
    ASSERT_EQ(host.folderDialogs().size(), 1u);
    EXPECT_EQ(host.folderDialogs()[0].second, "");

    // A cancelled dialog keeps what is shown; the next one starts there.
    json again = ok("ChooseSounds");
    EXPECT_EQ(itemNames(again), itemNames(page));
    EXPECT_EQ(host.folderDialogs()[1].second, sounds.string());
}

// A .wt file of `frames` frames of 256 float samples.
zb::Bytes wtOf(int frames) {
    zb::Bytes out{'v', 'a', 'w', 't', 0, 1, 0, 0, std::uint8_t(frames), std::uint8_t(frames >> 8), 0, 0};
    for (int i = 0; i < frames * 256; ++i) {
        const float v = float(std::sin(2 * M_PI * (i % 256) / 256.0));
        std::uint8_t b[4];
        std::memcpy(b, &v, 4);
        out.insert(out.end(), b, b + 4);
    }
    return out;
}

TEST_F(BrowseTest, EachFileShowsItsFramesOrWhyItCantBeAdded) {
    writeBytes(sounds / "d.wt", wtOf(2));
    json page = choose(sounds);
    struct want {
        std::string name;
        int frames;
        std::string error;  // a part of it; "*": any
    };
    for (const auto& w : std::vector<want>{{"A.wav", 1, ""},
                                           {"b.wav", 3, ""},
                                           {"in.wav", 3, ""},
                                           {"c.WT", 0, "*"},
                                           {"d.wt", 2, ""},
                                           {"out.wav", 0, "It leads outside the chosen folder."}}) {
        SCOPED_TRACE(w.name);
        json info = ok("SoundInfo", json::array({idOf(page, w.name)}));
        EXPECT_EQ(info["frames"], w.frames);
        if (w.error.empty()) {
            EXPECT_EQ(info["error"], "");
            EXPECT_EQ(info["picture"].get<std::string>().rfind("data:image/png;base64,", 0), 0u);
        } else {
            std::string error = info["error"];
            EXPECT_TRUE(w.error == "*" ? !error.empty() : error.find(w.error) != std::string::npos) << error;
            EXPECT_EQ(info["picture"], "");
        }
    }
    // Kept by path, size and change time: a file changed is read again.
    writeBytes(sounds / "A.wav", wavOf(4, 1));
    EXPECT_EQ(ok("SoundInfo", json::array({idOf(page, "A.wav")}))["frames"], 4);
    // The frames to play are the file's own, as the lists' Samples are.
    auto samples = zb::unbase64(ok("SoundSamples", json::array({idOf(page, "b.wav")})).get<std::string>());
    ASSERT_TRUE(samples);
    EXPECT_EQ(samples->size(), 3u * zb::frameBytes);
    EXPECT_NE(err("SoundSamples", json::array({idOf(page, "out.wav")})).find("outside"), std::string::npos);
}

TEST_F(BrowseTest, AFileIsReadOnlyWhenShownAndAPipeNeverWaits) {
    // Listing opens no file: a pipe named like a sound would hang a reader.
    ASSERT_EQ(::mkfifo((sounds / "pipe.wav").c_str(), 0600), 0);
    json page = choose(sounds);
    json info = ok("SoundInfo", json::array({idOf(page, "pipe.wav")}));
    EXPECT_NE(info["error"].get<std::string>().find("is not a file."), std::string::npos) << info["error"];
}

TEST_F(BrowseTest, FoldersGoInAndUpButNeverAboveTheChosenOne) {
    json top = choose(sounds);
    EXPECT_EQ(err("OpenSounds", json::array({idOf(top, "A.wav")})), zb::soundGone);
    json pads = ok("OpenSounds", json::array({idOf(top, "Pads")}));
    EXPECT_EQ(pads["folder"], json::array({"sounds", "Pads"}));
    EXPECT_EQ(itemNames(pads), (std::vector<std::string>{"soft.wav"}));
    ASSERT_NE(pads["up"], "");
    EXPECT_EQ(ok("SoundInfo", json::array({idOf(pads, "soft.wav")}))["frames"], 2);
    // The ids of a listing no longer shown are refused.
    EXPECT_EQ(ok("SoundInfo", json::array({idOf(top, "A.wav")}))["error"], zb::soundGone);
    EXPECT_EQ(err("OpenSounds", json::array({idOf(top, "Pads")})), zb::soundGone);

    json back = ok("OpenSounds", json::array({pads["up"]}));
    EXPECT_EQ(back["folder"], json::array({"sounds"}));
    EXPECT_EQ(back["up"], "");
    EXPECT_EQ(itemNames(back), itemNames(top));
    std::string listing = back["listing"];
    for (const std::string& id : std::vector<std::string>{listing + ":up", listing + ":-1", listing + ":99", "x", "",
                                                          listing + ":1/../..",
                                 "../../etc/passwd"})
        EXPECT_EQ(err("OpenSounds", json::array({id})), zb::soundGone) << id;
}

TEST_F(BrowseTest, TheFolderShownIsRememberedForTheNextStart) {
    json top = choose(sounds);
    ok("OpenSounds", json::array({idOf(top, "Pads")}));
    EXPECT_TRUE(fs::exists(home / "lib" / "your-sounds.json"));
    remake();
    json page = ok("Sounds");
    EXPECT_EQ(page["folder"], json::array({"sounds", "Pads"}));
    EXPECT_EQ(itemNames(page), (std::vector<std::string>{"soft.wav"}));
    // The folder inside gone: the chosen one's top.
    fs::rename(sounds / "Pads", home / "Pads moved");
    remake();
    page = ok("Sounds");
    EXPECT_EQ(page["folder"], json::array({"sounds"}));
    // A settings file naming a way out starts at the chosen folder.
    writeText(home / "lib" / "your-sounds.json",
              json{{"folder", sounds.string()}, {"inside", {"..", "elsewhere"}}}.dump());
    remake();
    EXPECT_EQ(ok("Sounds")["folder"], json::array({"sounds"}));
    // Gone meanwhile: nothing chosen.
    fs::rename(sounds, home / "moved");
    remake();
    EXPECT_EQ(ok("Sounds")["chosen"], false);
}

TEST_F(BrowseTest, ManyFilesComeInPages) {
    fs::path many = home / "many";
    fs::create_directories(many);
    for (int i = 0; i < 450; ++i) writeText(many / ("n" + std::to_string(1000 + i) + ".wav"), "x");
    json first = choose(many);
    EXPECT_EQ(first["total"], 450);
    ASSERT_EQ(first["items"].size(), std::size_t(zb::soundsPageSize));
    EXPECT_EQ(first["items"][0]["name"], "n1000.wav");
    json second = ok("MoreSounds", json::array({first["listing"], 200}));
    EXPECT_EQ(second["from"], 200);
    EXPECT_EQ(second["items"][0]["name"], "n1200.wav");
    json last = ok("MoreSounds", json::array({first["listing"], 400}));
    EXPECT_EQ(last["items"].size(), 50u);
    choose(many);
    EXPECT_EQ(err("MoreSounds", json::array({first["listing"], 200})), zb::soundGone);
}

TEST_F(BrowseTest, AddingAFileHasTheDropsTextsAndPlace) {
    fill(app->lib(), 1, 3, "w");
    json page = choose(sounds);
    json added = ok("AddSound", json::array({1, 1, idOf(page, "b.wav")}));
    EXPECT_EQ(added["added"], json::array({"b"}));
    EXPECT_EQ(names(added["lib"]), (lists{{}, {"w 1", "b", "w 2", "w 3"}, {}}));

    // What a drop of the same bytes says, word for word.
    json drop = json::array({json{{"name", "c.WT"}, {"size", 11}, {"data", zb::base64(readBytes(sounds / "c.WT"))}}});
    json dropped = ok("AddDropped", json::array({2, 0, drop}));
    json fromPane = ok("AddSound", json::array({2, 0, idOf(page, "c.WT")}));
    EXPECT_EQ(fromPane["errors"], dropped["errors"]);
    EXPECT_EQ(fromPane["added"], nullptr);

    json out = ok("AddSound", json::array({2, 0, idOf(page, "out.wav")}));
    EXPECT_EQ(out["errors"], json::array({"out.wav: it leads outside the chosen folder"}));
    EXPECT_EQ(err("AddSound", json::array({0, 11, idOf(page, "A.wav")})), "no such position");
    EXPECT_EQ(err("AddSound", json::array({0, 0, idOf(page, "Pads")})), zb::soundGone);
    EXPECT_EQ(names(ok("Library")), (lists{{}, {"w 1", "b", "w 2", "w 3"}, {}}));
}
