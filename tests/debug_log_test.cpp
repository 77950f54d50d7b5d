// SPDX-License-Identifier: GPL-3.0-or-later
// The --debug switch itself: what a web address keeps in a line, control
// characters escaped, and whole lines from many threads at once.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "common/debug_log.h"

namespace {

// These tests call the debug log's functions directly, without starting the program. One checks
// which parts of an address are kept, one sends lines through a sink that collects them in a
// vector, and one takes the switch out of an argument list. The sink is shared by the whole
// process, so the test that sets it also removes it before its vector goes away.
TEST(DebugLog, AWebAddressLosesWhatMayBeSecret) {
    struct Case {
        const char* url;
        const char* shown;
    };
    // Login data ends at the last @ before the path, so "me:p@ss@" goes as a whole.
    const Case cases[] = {
        {"http://127.0.0.1:8080/dl/", "http://127.0.0.1:8080/dl/"},
        {"https://me:pw@127.0.0.1/dl/x.zip", "https://127.0.0.1/dl/x.zip"},
        {"https://me@127.0.0.1", "https://127.0.0.1"},
        {"https://127.0.0.1/x.zip?sig=abc&exp=1", "https://127.0.0.1/x.zip"},
        {"https://127.0.0.1/x.zip#part", "https://127.0.0.1/x.zip"},
        {"https://me:p@ss@127.0.0.1/a", "https://127.0.0.1/a"},
        // An @ after the host is the path's own.
        {"https://127.0.0.1/users/@me/x.zip", "https://127.0.0.1/users/@me/x.zip"},
        {"https://u:p@127.0.0.1?token=t", "https://127.0.0.1"},
    };
    for (const auto& c : cases) EXPECT_EQ(zb::urlWithoutSecrets(c.url), c.shown) << c.url;
}

TEST(DebugLog, OffByDefaultAndWholeLinesFromManyThreads) {
    EXPECT_FALSE(zb::debugging());
    std::vector<std::string> lines;  // guarded by the switch's own lock
    zb::setDebugSink([&](std::string_view l) { lines.emplace_back(l); });
    ASSERT_TRUE(zb::debugging());
    // The line feed and the escape byte come out as visible text, so one message stays one line.
    zb::debugLine("ran rm -f 'a\nb'\x1b[2J");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "debug: ran rm -f 'a\\nb'\\x1b[2J");

    lines.clear();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) zb::debugLine("thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    // The vector is read without a lock below, so every thread must have finished first.
    for (auto& th : threads) th.join();
    zb::setDebugSink({});
    EXPECT_FALSE(zb::debugging());
    zb::debugLine("not told");
    // 8 threads with 200 lines each give 1600; one more would mean the line sent after the sink
    // was removed still arrived.
    EXPECT_EQ(lines.size(), 8u * 200u);
    std::set<std::string> distinct(lines.begin(), lines.end());
    // Thread and line number make each message unique, so a repeated line would shrink the set.
    EXPECT_EQ(distinct.size(), lines.size());
    for (const auto& l : lines) EXPECT_TRUE(l.starts_with("debug: thread ")) << l;
}

TEST(DebugLog, TheOptionGoesFromAnywhereAmongTheArguments) {
    std::vector<std::string> args = {"--debug", "--write", "/x", "--debug"};
    EXPECT_TRUE(zb::takeDebugOption(args));
    EXPECT_EQ(args, (std::vector<std::string>{"--write", "/x"}));
    // The first call took out both occurrences, so a second finds none and leaves the rest alone.
    EXPECT_FALSE(zb::takeDebugOption(args));
    EXPECT_EQ(args.size(), 2u);
}

}  // namespace
