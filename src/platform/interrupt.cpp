// SPDX-License-Identifier: GPL-3.0-or-later
// The state of a run's stop and the rules of the forced exit: the same on
// every OS, so kept out of the signal handling that differs.
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/interrupt.h"
#include "platform/interrupt_watch.h"

namespace zb {

namespace {

std::atomic<int> firstSignal{0};
std::atomic<bool> forced{false};
std::atomic<int> holds{0};

constexpr auto graceAfterSecond = std::chrono::seconds(5);
constexpr auto longestHold = std::chrono::seconds(5);

}  // namespace

bool takeSignal(int sig) {
    int none = 0;
    if (firstSignal.compare_exchange_strong(none, sig)) return true;
    forced.store(true);
    return false;
}

void waitBeforeForcedExit() {
    std::this_thread::sleep_for(graceAfterSecond);
    auto until = std::chrono::steady_clock::now() + longestHold;
    while (holds.load() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

int interruptSignal() { return firstSignal.load(); }

void raiseInterrupt(int sig) {
    int none = 0;
    firstSignal.compare_exchange_strong(none, sig);
}

void clearInterrupt() {
    if (!forced.load()) firstSignal.store(0);
}

bool stopForced() { return forced.load(); }

Status stopIfInterrupted() {
    if (interrupted()) return fail("interrupted");
    return {};
}

exitHold::exitHold() { holds.fetch_add(1); }

exitHold::~exitHold() { holds.fetch_sub(1); }

}  // namespace zb
