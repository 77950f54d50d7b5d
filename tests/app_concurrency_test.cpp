// Calls that overlap as the window makes them: thumbnails by the dozen, edits
// and views while a write and an install run, connects replacing the slot
// description under the thumbnails. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "http-sim/http_sim.h"
#include "http-sim/release_zip.h"
#include "support/app_fixture.h"
#include "support/plugin_folder.h"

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
    // Whatever ran, the service answers and nothing stays guarded.
    EXPECT_EQ(ok("Library")["nameMax"], 15);
    ok("ConnectUSB", json::array({a.string()}));
    EXPECT_TRUE(pageOk("Write").is_string());
    EXPECT_EQ(app->closeQuestion(), "");
}
