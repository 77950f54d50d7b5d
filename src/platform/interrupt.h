// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Interrupts of a console run (Ctrl+C, SIGTERM, a closed terminal, a closed
// standard output) as a flag that long operations consult at their safe
// points, so they stop by failing with "interrupted" and unwind normally,
// every cleanup included.
//
// The one piece of process-wide mutable state: the first signal received,
// set only by the signal handler that watchInterrupts installs or by
// raiseInterrupt, whether a second one came, the count of live exitHold
// objects and where stop notices go. The program's own threads keep the
// signals blocked, so none of their system calls sees EINTR; a watcher
// thread takes them. SIGPIPE is ignored: a write to a closed pipe fails
// like any other, and the console turns that into an interrupt.
#include <functional>
#include <string>

#include "common/result.h"

namespace zb {

// Starts watching; the console entry calls it once, before it starts any
// thread of its own. A second signal forces the stop: work that put its
// stop off (stopForced) ends at its next safe point; 5 seconds after the
// second signal the process ends with 128 + the first signal anyway
// (waiting for up to 5 seconds more while an exitHold lives), the progress
// line on a terminal cleared first.
void watchInterrupts();

// The first signal received (2 for SIGINT, 15 for SIGTERM, 1 for SIGHUP,
// 13 for a closed output), 0 while none came or when nothing watches.
int interruptSignal();

inline bool interrupted() { return interruptSignal() != 0; }

// Stops the run as a signal would: the first call or signal wins, a later
// one changes nothing. Safe from any thread.
void raiseInterrupt(int sig);

// Only for the window, which stops its own runs with raiseInterrupt and
// goes on afterwards (Change MPC): forgets the stop once every run it
// stopped has ended, so the next one starts afresh. A stop after a second
// signal is never forgotten: the process is ending.
void clearInterrupt();

// True once a second signal came after the first.
bool stopForced();

// Fails with "interrupted" once a signal came.
Status stopIfInterrupted();

// Keeps the forced exit after a second signal from cutting a few steps
// that must happen together (two renames of a swap, the lists of a write).
class exitHold {
public:
    exitHold();
    ~exitHold();
    exitHold(const exitHold&) = delete;
    exitHold& operator=(const exitHold&) = delete;
};

// What a run tells the user about a stop it can't make at once, or what a
// forced stop left: a message in the usual lower-case form, and whether a
// second signal would force the stop.
struct stopNotice {
    std::string message;
    bool canForce = false;
};

// Where notices go: the console prints them; with none set they are
// dropped. Called on the thread that gives the notice.
void onStopNotice(std::function<void(const stopNotice&)> show);
void tellStop(const stopNotice& n);

}  // namespace zb
