// SPDX-License-Identifier: GPL-3.0-or-later
// --debug with the window: the service's writes, run on its own threads, are
// told through the same switch as the console's.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/debug_log.h"
#include "support/app_fixture.h"

using namespace zbtest;
using zb::json;

TEST_F(AppTest, AWriteFromTheWindowTellsEachFileWithDebug) {
    fs::path plugin = pluginWith(home / "drive", 2);
    ok("ConnectUSB", json::array({plugin.string()}));
    pageOk("Rename", json::array({0, 1, "renamed"}));

    std::vector<std::string> lines;  // guarded by the switch's own lock
    zb::setDebugSink([&](std::string_view l) { lines.emplace_back(l); });
    struct off {
        ~off() { zb::setDebugSink({}); }
    } offAtEnd;
    pageOk("Write");
    zb::setDebugSink({});

    const std::string names = (plugin.parent_path() / "ZOLT Wavetables" / "names.txt").string();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.starts_with("debug: wrote " + names + " ("); }),
              1)
        << ::testing::PrintToString(lines);
    for (const auto& l : lines) EXPECT_TRUE(l.starts_with("debug: wrote ") || l.starts_with("debug: removed ")) << l;
}
