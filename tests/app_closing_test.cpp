// SPDX-License-Identifier: GPL-3.0-or-later
// Closing the window during an install: the download stops as at Ctrl+C and
// its folder goes before the program ends. Alone in its executable: the stop
// is the process's interrupt, which stays raised.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "http-sim/http_sim.h"
#include "http-sim/release_zip.h"
#include "platform/interrupt.h"
#include "support/app_fixture.h"
#include "support/plugin_folder.h"

using namespace zbtest;
using zb::json;

TEST_F(AppTest, ClosingDuringAnInstallStopsItAndLeavesNoDownload) {
    HttpSim web;
    TempDir d;  // the release zip, outside the temp folder watched below
    fs::create_directories(home / "tmp");
    ::setenv("TMPDIR", (home / "tmp").c_str(), 1);
    ::setenv("ZOLT_BORVA_WM_DOWNLOAD", web.url("/dl/").c_str(), 1);
    const std::string P = "ZOLT - VST - ZOLT Borva";
    auto items = releaseItems("1.4.2", "aarch64", "Release/" + P + "/");
    for (const char* n : {"user_wt_empty.png", "user_name_empty_off.png", "user_name_empty_on.png"}) {
        auto b = emptyImage(n);
        items.push_back({"Release/" + P + "/Plugin Skins/" + n, std::string(b.begin(), b.end())});
    }
    // Enough bytes that the download reports its progress several times.
    std::mt19937 g(7);
    std::string noise(4 << 20, '\0');
    for (auto& c : noise) c = static_cast<char>(g());
    items.push_back({"Release/" + P + "/noise.bin", noise});
    makeZip(d / "r.zip", items);
    web.fileCopy("/dl/ZOLT-Borva-1.4.2-Gen2.zip", d / "r.zip");
    web.file("/dl/index.html", "<a href=\"ZOLT-Borva-1.4.2-Gen2.zip\">ZOLT-Borva-1.4.2-Gen2.zip</a>\n");

    // Held at the first percentage, in the middle of the download.
    fs::path e = drive("E");
    host.holdAt([](std::string_view name, const json& p) {
        auto line = p.value("line", "");
        return name == "install" && line.starts_with("Downloading") && line.ends_with("%");
    });
    zb::Result<json> installed;
    std::thread i([&] { installed = app->call("InstallUSB", json::array({e.string(), 2})); });
    host.waitHeld();
    EXPECT_EQ(app->closeQuestion(), "An install on your MPC is still running. Close anyway?");

    // The window is gone; the service stops what runs before the program ends.
    std::thread c([&] { app->closing(); });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!zb::interrupted() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(zb::interrupted()) << "closing raised no interrupt";
    host.release();
    c.join();
    // closing returned: the install has ended, stopped, with nothing left.
    EXPECT_EQ(app->closeQuestion(), "");
    i.join();
    ASSERT_FALSE(installed);
    for (auto& left : fs::recursive_directory_iterator(home / "tmp")) ADD_FAILURE() << "left behind: " << left.path();
    EXPECT_FALSE(fs::exists(e / "VST2 Plugins" / P / "mpc-plugin.json"));
    ::unsetenv("TMPDIR");
}
