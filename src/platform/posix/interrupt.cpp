#include "platform/interrupt.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace zb {

namespace {

std::atomic<int> firstSignal{0};
std::atomic<int> holds{0};

constexpr auto graceAfterSecond = std::chrono::seconds(5);
constexpr auto longestHold = std::chrono::seconds(5);

int nextSignal(const sigset_t& set) {
    int sig = 0;
    while (::sigwait(&set, &sig) != 0) {
    }
    return sig;
}

void watch(sigset_t set) {
    firstSignal.store(nextSignal(set));
    (void)nextSignal(set);
    std::this_thread::sleep_for(graceAfterSecond);
    auto until = std::chrono::steady_clock::now() + longestHold;
    while (holds.load() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::_exit(128 + firstSignal.load());
}

}  // namespace

void watchInterrupts() {
    sigset_t set;
    ::sigemptyset(&set);
    ::sigaddset(&set, SIGINT);
    ::sigaddset(&set, SIGTERM);
    ::sigaddset(&set, SIGHUP);
    // Threads made later inherit the mask, so only the watcher takes them.
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(watch, set).detach();
}

int interruptSignal() { return firstSignal.load(); }

Status stopIfInterrupted() {
    if (interrupted()) return fail("interrupted");
    return {};
}

exitHold::exitHold() { holds.fetch_add(1); }

exitHold::~exitHold() { holds.fetch_sub(1); }

}  // namespace zb
