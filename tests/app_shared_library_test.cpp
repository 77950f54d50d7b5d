// SPDX-License-Identifier: GPL-3.0-or-later
// One library folder in many hands: a change made by another process
// reaches the window's service, and what the page asks on a view older
// than the library, or of a row that no longer holds its wavetable, is
// refused and changes nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <sstream>
#include <optional>
#include <thread>

#include "support/app_fixture.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "support/plugin_folder.h"
#include "wav/wav.h"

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

// Each line of a lists file ("U1-01<TAB>text") by its slot.
std::map<std::string, std::string> linesOf(const fs::path& file) {
    std::map<std::string, std::string> out;
    std::istringstream in(readText(file));
    for (std::string line; std::getline(in, line);)
        if (auto tab = line.find('\t'); tab != std::string::npos) out[line.substr(0, tab)] = line.substr(tab + 1);
    return out;
}

TEST_F(AppTest, ChangingMpcDuringAWriteStopsItWithTheListsTrueToTheFiles) {
    fs::path plugin = pluginWith(drive("one"), 3);
    const fs::path folder = plugin.parent_path() / "ZOLT Wavetables";
    ok("ConnectUSB", json::array({plugin.string()}));
    // Every slot gets another sound.
    for (int i = 0; i < 3; ++i) {
        pageOk("Remove", json::array({0, 0}));
        ASSERT_TRUE(app->lib().add(0, "new " + std::to_string(i + 1) + ".wav", wavOf(4, float(100 + i))));
    }
    const auto oldIds = linesOf(folder / "ids.txt");

    // The write is held before its second slot; the page asks to change MPC.
    host.holdAt([](std::string_view, const json& p) { return p.value("line", "").starts_with("USER 1 slot 2:"); });
    zb::Result<json> written;
    std::thread w([&] { written = app->call("Write", asPage("Write", json::array())); });
    host.waitHeld();
    std::thread d([&] { (void)app->call("Disconnect", json::array()); });
    // The stop is raised before the held slot goes on.
    ASSERT_TRUE(waitUntil([] { return zb::interrupted(); })) << "Change MPC raised no stop";
    host.release();
    d.join();
    w.join();
    ASSERT_FALSE(written) << "the write ran to its end";
    EXPECT_EQ(written.error().message, "Interrupted.");

    // Stopped early: some slot still holds its old sound, and each slot's
    // ids line names the bytes of its file, under a name of the same write.
    const auto ids = linesOf(folder / "ids.txt"), nameLines = linesOf(folder / "names.txt");
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(nameLines.size(), ids.size());
    int kept = 0;
    for (const auto& [slot, table] : ids) {
        auto bytes = zb::readFile(folder / (slot + ".wav"));
        ASSERT_TRUE(bytes) << slot;
        EXPECT_EQ(zb::tableID(*bytes), table) << slot;
        if (table == oldIds.at(slot)) {
            ++kept;
            EXPECT_TRUE(nameLines.at(slot).starts_with("wave ")) << slot << ": " << nameLines.at(slot);
        } else {
            EXPECT_TRUE(nameLines.at(slot).starts_with("new ")) << slot << ": " << nameLines.at(slot);
        }
    }
    EXPECT_GT(kept, 0) << "the write was not stopped early";
    EXPECT_EQ(ok("Library")["conn"], nullptr);
    EXPECT_TRUE(ok("Library")["dirty"].get<bool>());

    // The stop was this MPC's only: the next MPC's write goes through.
    EXPECT_FALSE(zb::interrupted());
    fs::path two = pluginWith(drive("two"), 2);
    ok("ConnectUSB", json::array({two.string()}));
    pageOk("Rename", json::array({0, 0, "second"}));
    pageOk("Write");
    EXPECT_EQ(linesOf(two.parent_path() / "ZOLT Wavetables" / "names.txt").at("U1-01"), "second");
}

TEST_F(AppTest, AWriteOfListsFromADamagedLibraryFileGoesAheadOnlyOnceTheUserAgrees) {
    fs::path plugin = pluginWith(drive("one"), 3);
    ok("ConnectUSB", json::array({plugin.string()}));
    EXPECT_EQ(ok("KeptAside"), "");
    const std::string before = namesFile(plugin);
    // The file decodes but holds no lists: damaged, kept aside, opened empty.
    writeText(home / "lib" / "library.json", "{\"list\": []}");
    json shown = ok("Library");
    EXPECT_EQ(names(shown), (std::vector<std::vector<std::string>>{{}, {}, {}}));
    const std::string why = ok("KeptAside");
    EXPECT_NE(why.find("kept as " + (home / "lib").string() + "/library.json.damaged-"), std::string::npos) << why;
    const int v = shown["version"].get<int>();

    // Without the user's yes nothing is written.
    EXPECT_EQ(err("Write", json::array({v})), why);
    EXPECT_EQ(namesFile(plugin), before);
    // With it, the lists shown are written.
    ok("WriteAnyway", json::array({v}));
    EXPECT_EQ(namesFile(plugin).find("wave"), std::string::npos) << namesFile(plugin);

    // A change of the lists since ends the question.
    ASSERT_TRUE(app->lib().add(0, "mine.wav", wavOf(2, 7)));
    EXPECT_EQ(ok("KeptAside"), "");
    pageOk("Write");
    EXPECT_NE(namesFile(plugin).find("mine"), std::string::npos);
}

TEST_F(AppTest, ARowWhoseTableFileIsMissingIsShownAsMissing) {
    for (const char* n : {"a.wav", "b.wav"}) ASSERT_TRUE(app->lib().add(0, n, wavOf(1, 1)));
    json lib = ok("Library");
    const std::string gone = lib["lists"][0][0]["id"];
    EXPECT_EQ(lib["lists"][0][0]["missing"], false);
    fs::remove(app->lib().tablePath(gone));
    lib = ok("Library");
    EXPECT_EQ(names(lib)[0], (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(lib["lists"][0][0]["missing"], true);
    EXPECT_EQ(lib["lists"][0][1]["missing"], false);
    // Nothing to draw or play; the row can still be removed.
    EXPECT_EQ(ok("Preview", json::array({gone})), "");
    EXPECT_EQ(ok("Samples", json::array({gone})), "");
    EXPECT_EQ(names(pageOk("Remove", json::array({0, 0})))[0], (std::vector<std::string>{"b"}));
}
