// One library folder in many hands: a change made by another process
// reaches the window's service, and what the page asks on a view older
// than the library, or of a row that no longer holds its wavetable, is
// refused and changes nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "support/app_fixture.h"
#include "platform/files.h"
#include "support/plugin_folder.h"

using namespace zbtest;
using zb::json;

namespace {

// Polls until `done` holds; a generous deadline, for a busy machine.
template <class F>
bool waitUntil(F done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string namesFile(const fs::path& plugin) { return readText(plugin.parent_path() / "ZOLT Wavetables" / "names.txt"); }

}  // namespace

TEST_F(AppTest, AnotherProcesssChangeIsSentAndWhatWasAskedOnTheOlderViewIsRefused) {
    fs::path one = pluginWith(drive("one"), 12);
    fs::path two = pluginWith(drive("two"), 1);
    json old = ok("ConnectUSB", json::array({one.string()}))["lib"];
    ASSERT_EQ(names(old)[0].size(), 10u);
    const std::string before = namesFile(one);
    host.clearEvents();

    // Another window or a command reads the second MPC into the same library.
    auto r = runExe({"--read", two.string()}, {{"ZOLT_BORVA_WM_DIR", (home / "lib").string()}});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(waitUntil([&] { return !host.events("library").empty(); }))
        << "no \"library\" event after another process changed the library";
    json sent = host.events("library").front().payload;
    EXPECT_EQ(names(sent), (std::vector<std::vector<std::string>>{{"wave 1"}, {}, {}}));
    EXPECT_GT(sent["version"].get<int>(), old["version"].get<int>());

    // The page's Write and edits on the view it had before: each refused.
    const int v = old["version"].get<int>();
    const json id = old["lists"][0][1]["id"];
    for (const auto& [name, args] : std::vector<std::pair<std::string, json>>{
             {"Write", json::array({v})},
             {"Remove", json::array({0, 1, id, v})},
             {"Rename", json::array({0, 1, id, "x", v})},
             {"Move", json::array({0, 1, id, 2, 0, v})},
         })
        EXPECT_EQ(err(name, args), zb::changedElsewhere) << name;
    EXPECT_EQ(namesFile(one), before);
    EXPECT_EQ(names(ok("Library")), (std::vector<std::vector<std::string>>{{"wave 1"}, {}, {}}));
    // Only another process's change is sent: this window's own are answered.
    pageOk("Rename", json::array({0, 0, "mine"}));
    EXPECT_EQ(host.events("library").size(), 1u);
}

TEST_F(AppTest, AnEditOfARowThatNoLongerHoldsItsWavetableChangesNothing) {
    auto other = zb::openLibrary(home / "lib");
    for (const char* n : {"a.wav", "b.wav", "c.wav"}) ASSERT_TRUE(other->add(0, n, wavOf(1, 1)));
    json seen = ok("Library");
    const json b = seen["lists"][0][1]["id"];

    // Another process removes "a": "c" now stands where the page shows "b".
    ASSERT_TRUE(other->remove(0, 0));
    json now = ok("Library");
    ASSERT_EQ(names(now)[0], (std::vector<std::string>{"b", "c"}));
    const int v = now["version"].get<int>();
    const std::string c = now["lists"][0][1]["id"];
    for (const auto& [name, args] : std::vector<std::pair<std::string, json>>{
             {"Remove", json::array({0, 1, b, v})},
             {"Rename", json::array({0, 1, b, "x", v})},
             {"Move", json::array({0, 1, b, 2, 0, v})},
             {"Remove", json::array({0, 1, "", v})},
         })
        EXPECT_EQ(err(name, args), zb::changedElsewhere) << name << " " << args.dump();
    EXPECT_EQ(ok("Library")["lists"], now["lists"]);
    EXPECT_TRUE(fs::exists(app->lib().tablePath(c)));
    // The same row by its own id is taken.
    EXPECT_EQ(names(ok("Remove", json::array({0, 1, c, v})))[0], (std::vector<std::string>{"b"}));
    EXPECT_FALSE(fs::exists(app->lib().tablePath(c)));
}

TEST_F(AppTest, TheCloseQuestionTakesNoLockOfTheLibrarys) {
    ASSERT_TRUE(app->lib().add(0, "a.wav", wavOf(1, 1)));
    ok("Library");
    // A command holding the library's folder lock does not hold up the answer.
    std::optional<zb::folderLock> held;
    {
        auto h = zb::folderLock::take(home / "lib");
        ASSERT_TRUE(h) << h.error().message;
        held.emplace(std::move(*h));
    }
    auto answer = std::async(std::launch::async, [this] { return app->closeQuestion(); });
    const bool answered = answer.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    held.reset();
    EXPECT_TRUE(answered) << "the close question waited for the library's lock";
    EXPECT_EQ(answer.get(), "Your changes haven't been written to your MPC. Close anyway?");
}

TEST_F(AppTest, WhatTheLibraryOpenedWithIsSentOnceAfterStart) {
    app.reset();
    fs::create_directories(home / "lib");
    writeText(home / "lib" / "library.json", "{\"lists\": [[{\"id\": ");
    host.clearEvents();
    remake();
    ASSERT_TRUE(waitUntil([&] { return !host.events("warning").empty(); })) << "no \"warning\" event after start";
    auto text = host.events("warning").front().payload["text"].get<std::string>();
    EXPECT_NE(text.find("library"), std::string::npos) << text;
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(text[0])) && text.ends_with(".")) << text;
    EXPECT_EQ(host.events("warning").size(), 1u);
}

TEST_F(AppTest, ChangingMpcDuringAWriteLeavesTheFirstOneWhole) {
    fs::path plugin = pluginWith(drive("one"), 3);
    ok("ConnectUSB", json::array({plugin.string()}));
    pageOk("Rename", json::array({0, 2, "renamed"}));

    // The write stopped in its middle; the page asks to change MPC.
    host.holdAt([](std::string_view, const json& p) { return p.value("line", "").starts_with("USER 1 slot 2:"); });
    zb::Result<json> written;
    std::thread w([&] { written = app->call("Write", asPage("Write", json::array())); });
    host.waitHeld();
    std::string namesAtSwitch;
    std::thread d([&] {
        (void)app->call("Disconnect", json::array());
        namesAtSwitch = namesFile(plugin);
    });
    host.release();
    d.join();
    w.join();
    ASSERT_TRUE(written) << written.error().message;
    // By the time the switch came, the first MPC's lists named every new sound.
    EXPECT_NE(namesAtSwitch.find("renamed"), std::string::npos) << namesAtSwitch;
    EXPECT_EQ(ok("Library")["conn"], nullptr);
}
