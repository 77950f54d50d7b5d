#pragma once
// Interrupts of a console run (Ctrl+C, SIGTERM, a closed terminal) as a flag
// that long operations consult at their safe points, so they stop by failing
// with "interrupted" and unwind normally, every cleanup included.
//
// The one piece of process-wide mutable state: the first signal received,
// set only by the signal handler that watchInterrupts installs, and the
// count of live exitHold objects. The program's own threads keep the
// signals blocked, so none of their system calls sees EINTR; a watcher
// thread takes them.
#include "common/result.h"

namespace zb {

// Starts watching; the console entry calls it once, before it starts any
// thread of its own. After the first signal, a second one is ignored for 5 seconds,
// then the process ends with 128 + the first signal anyway (waiting for up
// to 5 seconds more while an exitHold lives).
void watchInterrupts();

// The first signal received (2 for SIGINT, 15 for SIGTERM, 1 for SIGHUP), 0
// while none came or when nothing watches.
int interruptSignal();

inline bool interrupted() { return interruptSignal() != 0; }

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

}  // namespace zb
