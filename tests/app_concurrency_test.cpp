// SPDX-License-Identifier: GPL-3.0-or-later
// Calls that overlap as the window makes them: thumbnails by the dozen, edits
// and views while a write and an install run, connects replacing the slot
// description under the thumbnails. Run under ThreadSanitizer too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "desktop/app_text.h"
#include "http-sim/http_sim.h"
#include "http-sim/release_zip.h"
#include "support/app_fixture.h"
#include "support/plugin_folder.h"
#include "support/png_image.h"
#include "support/watchdog.h"

using namespace zbtest;
using zb::json;

namespace {

const std::string P = "ZOLT - VST - ZOLT Borva";

class AppConcurrency : public AppTest {
protected:
    void SetUp() override {
        fs::create_directories(home / "tmp");
        ::setenv("TMPDIR", (home / "tmp").c_str(), 1);
        ::setenv("ZOLT_BORVA_WM_DOWNLOAD", web.url("/dl/").c_str(), 1);
        auto items = releaseItems("1.4.2", "aarch64", "Release/" + P + "/");
        for (auto& it : items)
            if (it.name.ends_with("user_slots.json")) it.data = zb::defaultSpecText;
        TempDir d;
        makeZip(d / "r.zip", items);
        web.fileCopy("/dl/ZOLT-Borva-1.4.2-Gen2.zip", d / "r.zip");
        web.file("/dl/index.html", "ZOLT-Borva-1.4.2-Gen2.zip");
    }
    void TearDown() override { ::unsetenv("TMPDIR"); }

    std::vector<std::string> ids() {
        std::vector<std::string> out;
        json lib = ok("Library");
        for (const auto& l : lib["lists"])
            for (const auto& r : l) out.push_back(r["id"]);
        return out;
    }

    // Runs n calls of fn(k) at once, one thread each, and waits for all.
    template <class F>
    static void together(int n, F fn) {
        std::vector<std::thread> ts;
        for (int k = 0; k < n; ++k) ts.emplace_back([&fn, k] { fn(k); });
        for (auto& t : ts) t.join();
    }

    HttpSim web;
};

// The width and height of a thumbnail's picture.
std::pair<int, int> sizeOf(const std::string& url) {
    const std::string head = "data:image/png;base64,";
    EXPECT_TRUE(url.starts_with(head)) << url.substr(0, 40);
    auto png = zb::unbase64(std::string_view(url).substr(std::min(url.size(), head.size())));
    if (!png) return {0, 0};
    auto img = decoded(*png);
    return {img.width, img.height};
}

}  // namespace

TEST_F(AppConcurrency, ThumbnailsEditsAndViewsWhileAWriteAndAnInstallRun) {
    fs::path plugin = pluginWith(drive("A"), 12);
    ok("ConnectUSB", json::array({plugin.string()}));
    auto all = ids();
    ASSERT_EQ(all.size(), 12u);

    // Both stopped in the middle of their work.
    host.holdAt([](std::string_view, const json& p) { return p.value("line", "") == "USER 1 slot 3: wave 3"; });
    zb::Result<json> written, installed;
    std::thread w([&] { written = app->call("Write", asPage("Write", json::array())); });
    host.waitHeld();
    fs::path e = home / "E";
    fs::create_directories(e);
    host.holdAt([](std::string_view, const json& p) { return p.value("line", "").starts_with("Installing"); });
    std::thread i([&] { installed = app->call("InstallUSB", json::array({e.string(), 2})); });
    host.waitHeld(2);

    std::vector<std::string> got(36);
    together(36, [&](int k) {
        got[std::size_t(k)] = app->call("Preview", json::array({all[std::size_t(k) % all.size()]}))->get<std::string>();
        switch (k % 6) {
            case 0: (void)app->call("Library", json::array()); break;
            case 1: (void)app->call("Rename", asPage("Rename", json::array({1, 0, "r" + std::to_string(k)}))); break;
            case 2: (void)app->call("Move", asPage("Move", json::array({0, 0, 0, 9}))); break;
            case 3: (void)app->call("CheckUpdate", json::array()); break;
            case 4: (void)app->closeQuestion(); break;
            default: (void)app->call("Write", asPage("Write", json::array())); break;
        }
    });
    for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_TRUE(got[k].starts_with("data:image/png;base64,")) << k;
        EXPECT_EQ(got[k], got[k % all.size()]) << k;
    }
    EXPECT_EQ(app->closeQuestion(), "A write to your MPC is still running. Close anyway?");

    // The install's own connect replaces the library's tables, so it waits
    // until the write is through (the page never runs both).
    host.holdAt([](std::string_view, const json& p) { return p.value("line", "") == "Installed."; });
    host.release();
    w.join();
    host.waitHeld();
    host.release();
    i.join();
    ASSERT_TRUE(written) << written.error().message;
    ASSERT_TRUE(installed) << installed.error().message;
    EXPECT_EQ(app->closeQuestion(), "");
}

TEST_F(AppConcurrency, FreeRunningMix) {
    fs::path a = pluginWith(drive("A"), 10);
    fs::path b = pluginWith(drive("B"), 10);
    ok("ConnectUSB", json::array({a.string()}));
    auto first = ids();
    // Previews race with connects that replace the slot description and the
    // tables, with writes, edits and views.
    std::map<std::string, std::string> seen;
    std::mutex seenMu;
    together(30, [&](int k) {
        switch (k % 10) {
            case 0: (void)app->call("ConnectUSB", json::array({(k % 20 ? a : b).string()})); break;
            case 1: (void)app->call("Write", asPage("Write", json::array())); break;
            case 2: (void)app->call("Rename", asPage("Rename", json::array({0, 0, "n" + std::to_string(k)}))); break;
            case 3: (void)app->call("Disconnect", json::array()); break;
            case 4: (void)app->call("Library", json::array()); break;
            default: {
                std::string id = first[std::size_t(k) % first.size()];
                auto r = app->call("Preview", json::array({id}));
                ASSERT_TRUE(r);
                std::lock_guard lock(seenMu);
                if (!r->get<std::string>().empty()) seen[id] = r->get<std::string>();
            }
        }
    });
    // Both descriptions are the plugin's own: every thumbnail is its size.
    for (const auto& [id, url] : seen) EXPECT_EQ(sizeOf(url), (std::pair{194, 70})) << id;
    // Whatever ran, the service answers and nothing stays guarded.
    EXPECT_EQ(ok("Library")["nameMax"], 15);
    ok("ConnectUSB", json::array({a.string()}));
    EXPECT_TRUE(pageOk("Write").is_string());
    EXPECT_EQ(app->closeQuestion(), "");
}

// A thumbnail drawn while a connect replaces the slot description is
// answered, but not kept: asked again, it is drawn with the description
// in force. The table's file is a pipe here, so the drawing waits in the
// middle, with the old description in hand, until the connect is through.
TEST_F(AppConcurrency, AThumbnailDrawnWhileTheDescriptionIsReplacedIsNotKept) {
    fs::path a = pluginWith(drive("A"), 2);
    fs::path b = pluginWith(drive("B"), 2);
    auto j = json::parse(zb::defaultSpecText);
    j["picture"]["w"] = 120;
    j["picture"]["h"] = 60;
    writeText(b / "Plugin Skins" / "user_slots.json", j.dump());
    ok("ConnectUSB", json::array({a.string()}));
    std::string id = ok("Library")["lists"][0][0]["id"];
    fs::path table = app->lib().tablePath(id);
    auto bytes = readBytes(table);
    fs::remove(table);
    ASSERT_EQ(::mkfifo(table.c_str(), 0600), 0);

    Watchdog dog("the thumbnail's drawing to open its table");
    std::string during;
    std::thread drawing([&] { during = ok("Preview", json::array({id})).get<std::string>(); });
    // Opening the pipe's other end waits for the drawing to open it.
    int fd = ::open(table.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    dog.now("the connect to B while a thumbnail waits for its table");
    ok("ConnectUSB", json::array({b.string()}));
    dog.now("the thumbnail's drawing to end");
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ::close(fd);
    drawing.join();
    EXPECT_EQ(sizeOf(during), (std::pair{194, 70})) << "drawn with the description it started with";

    // The table's file back as it was: drawn anew, with B's description.
    fs::remove(table);
    writeBytes(table, bytes);
    EXPECT_EQ(sizeOf(ok("Preview", json::array({id}))), (std::pair{120, 60}));
}
