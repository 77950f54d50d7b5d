// SPDX-License-Identifier: GPL-3.0-or-later
// The files the program was started with ("Open with"): offered by their
// paths, those that can't be read named with why, and imported once as
// files dropped from the file manager are, with the same texts and limits.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/app_fixture.h"

using namespace zbtest;
using zb::json;

namespace {

class OpenedTest : public AppTest {
protected:
    // A new service, as the program started with these files.
    void openWith(std::vector<std::string> files) {
        app.reset();
        zb::appOptions o;
        o.knownHosts = home / "known_hosts";
        o.driveRoots = [this] { return roots; };
        o.openedFiles = std::move(files);
        app = std::make_unique<zb::App>(zb::openLibrary(home / "lib"), o);
        app->started(host);
    }
};

}  // namespace

TEST_F(OpenedTest, OpenedFilesAreImportedOnceAsDroppedFilesAre) {
    fs::path dir = home / "in";
    pickedFiles(dir);
    writeBytes(dir / "big.wav", {});
    fs::resize_file(dir / "big.wav", (std::uintmax_t(64) << 20) + 1);
    fs::create_directories(dir / "folder.wav");
    ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
    std::vector<std::string> readable, all;
    for (const auto& n : {"one.wav", "two.wav", "three.WAV", "notes.txt", "big.wav"})
        readable.push_back((dir / n).string());
    all = readable;
    for (const auto& n : {"gone.wav", "folder.wav", "pipe.wav"}) all.push_back((dir / n).string());
    const json unreadable = json::array({(dir / "gone.wav").string() + ": there is no such file",
                                         (dir / "folder.wav").string() + ": it is a folder, not a file",
                                         (dir / "pipe.wav").string() + ": it is not a file"});
    openWith(all);

    // Offered as often as the page asks, until added; a pipe is never read.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(ok("OpenedFiles"), (json{{"files", readable}, {"unreadable", unreadable}}));
    for (int list : {-1, 3}) EXPECT_EQ(err("AddOpened", json::array({list})), "no such list");

    json opened = ok("AddOpened", json::array({1}));
    json drop = ok("AddDroppedFiles", json::array({2, 10, app->dropped(readable)}));
    EXPECT_EQ(opened["added"], drop["added"]);
    EXPECT_EQ(opened["added"].size(), 2u) << opened["added"];
    json errors = drop["errors"];
    for (const auto& e : {"gone.wav: there is no such file", "folder.wav: it is a folder, not a file",
                          "pipe.wav: it is not a file"})
        errors.push_back(e);
    EXPECT_EQ(opened["errors"], errors);
    EXPECT_EQ(errors[2], "big.wav: too large to import (more than 64 MiB)");
    EXPECT_EQ(names(opened["lib"])[1], names(drop["lib"])[2]);

    // Once only: nothing more is offered or added.
    EXPECT_EQ(ok("OpenedFiles"), (json{{"files", json::array()}, {"unreadable", json::array()}}));
    EXPECT_EQ(err("AddOpened", json::array({0})), "The files you opened were added already.");
    EXPECT_TRUE(names(ok("Library"))[0].empty());
}

TEST_F(OpenedTest, OpenedFilesGoAtTheEndOfTheListUpToItsRoom) {
    fs::path dir = home / "in";
    pickedFiles(dir);
    fill(app->lib(), 0, 9);
    openWith({(dir / "one.wav").string(), (dir / "three.WAV").string()});
    json r = ok("AddOpened", json::array({0}));
    EXPECT_EQ(r["added"], json::array({"one"}));
    EXPECT_EQ(r["errors"], json::array({"three.WAV: USER 1 is full (ten wavetables): remove one first"}));
    EXPECT_EQ(names(r["lib"])[0].back(), "one");
}

TEST_F(OpenedTest, AFileThatMayNotBeReadIsNamed) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may read any file";
    fs::path dir = home / "in";
    pickedFiles(dir);
    fs::permissions(dir / "one.wav", fs::perms::none);
    openWith({(dir / "one.wav").string()});
    EXPECT_EQ(ok("OpenedFiles")["unreadable"], json::array({(dir / "one.wav").string() + ": you may not read it"}));
}
