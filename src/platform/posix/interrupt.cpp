// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/interrupt.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/interrupt_watch.h"

namespace zb {

namespace {

int secondSignalPipe[2] = {-1, -1};

// Runs on whichever thread the signal reaches: the watcher, or a thread
// that a library started before the mask was set. Only async-signal-safe
// steps here.
void onSignal(int sig) {
    if (takeSignal(sig)) return;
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
    waitBeforeForcedExit();
    // The shell's prompt must not land on the progress line.
    if (::isatty(STDERR_FILENO)) (void)!::write(STDERR_FILENO, "\r\x1b[K", 4);
    ::_exit(128 + interruptSignal());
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

}  // namespace zb
