#include "platform/interrupt.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

namespace zb {

namespace {

std::atomic<int> firstSignal{0};
std::atomic<bool> forced{false};
std::atomic<int> holds{0};
int secondSignalPipe[2] = {-1, -1};


constexpr auto graceAfterSecond = std::chrono::seconds(5);
constexpr auto longestHold = std::chrono::seconds(5);

// Runs on whichever thread the signal reaches: the watcher, or a thread
// that a library started before the mask was set. Only async-signal-safe
// steps here.
void onSignal(int sig) {
    int none = 0;
    if (firstSignal.compare_exchange_strong(none, sig)) return;
    forced.store(true);
    int saved = errno;
    char c = 1;
    (void)!::write(secondSignalPipe[1], &c, 1);
    errno = saved;
}

// The one thread that takes the signals; everything else keeps them
// blocked, so no system call of the program's work sees EINTR.
void watch(sigset_t set) {
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    char c;
    while (::read(secondSignalPipe[0], &c, 1) != 1) {
    }
    std::this_thread::sleep_for(graceAfterSecond);
    auto until = std::chrono::steady_clock::now() + longestHold;
    while (holds.load() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The shell's prompt must not land on the progress line.
    if (::isatty(STDERR_FILENO)) (void)!::write(STDERR_FILENO, "\r\x1b[K", 4);
    ::_exit(128 + firstSignal.load());
}

}  // namespace

void watchInterrupts() {
    // A closed pipe fails the write that meets it; the console stops the run
    // at its next safe point instead of dying between two files.
    ::signal(SIGPIPE, SIG_IGN);
    if (::pipe(secondSignalPipe) != 0) return;
    sigset_t set;
    ::sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaddset(&set, sig);
    // Threads made later inherit the mask.
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sa.sa_flags = SA_RESTART;
    ::sigfillset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal ignored from the start stays ignored (nohup, a
        // background job of a script).
        struct sigaction was {};
        if (::sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
        ::sigaction(sig, &sa, nullptr);
    }
    std::thread(watch, set).detach();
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
