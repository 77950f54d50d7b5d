// SPDX-License-Identifier: GPL-3.0-or-later
#include "watchdog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>

namespace zbtest {

namespace {

// Ends the test program when a guarded wait overruns. A Watchdog's thread sleeps on a condition
// variable until the destructor sets done_ or the deadline passes; in the latter case it prints
// what was awaited, runs the cleanups that living OnHang objects keep in a shared map, and exits.
std::mutex cleanupsMu;
std::map<int, std::function<void()>> cleanups;
int nextCleanup = 0;

void runCleanups() {
    std::map<int, std::function<void()>> all;
    {
        std::lock_guard lock(cleanupsMu);
        // Run from a copy, without the lock, so a cleanup may itself create or destroy an OnHang.
        all = cleanups;
    }
    for (auto& [id, f] : all) f();
}

}  // namespace

OnHang::OnHang(std::function<void()> cleanup) {
    std::lock_guard lock(cleanupsMu);
    id_ = nextCleanup++;
    cleanups[id_] = std::move(cleanup);
}

OnHang::~OnHang() {
    std::lock_guard lock(cleanupsMu);
    cleanups.erase(id_);
}

Watchdog::Watchdog(std::string waitingFor, std::chrono::seconds deadline) : what_(std::move(waitingFor)) {
    std::string test = "a test";
    if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
        test = std::string(info->test_suite_name()) + "." + info->name();
    thread_ = std::thread([this, deadline, test] {
        std::unique_lock lock(mu_);
        // Returns at once if done_ was set before the wait began.
        if (over_.wait_for(lock, deadline, [this] { return done_; })) return;
        // A hung thread can't be failed from here and unwound: say what
        // hung and end the program, which ctest counts as a failure.
        std::fprintf(stderr, "\n%s hung: still waiting after %lld s for %s\n", test.c_str(),
                     static_cast<long long>(deadline.count()), what_.c_str());
        std::fflush(stderr);
        lock.unlock();
        runCleanups();
        // _Exit skips atexit handlers and static destructors, which could wait on the hung thread.
        std::_Exit(1);
    });
}

Watchdog::~Watchdog() {
    {
        std::lock_guard lock(mu_);
        done_ = true;
    }
    over_.notify_all();
    thread_.join();
}

void Watchdog::now(std::string waitingFor) {
    std::lock_guard lock(mu_);
    what_ = std::move(waitingFor);
}

}  // namespace zbtest
