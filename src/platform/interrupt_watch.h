// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// For the watchers of platform/interrupt.h only, one per OS: what they
// share, written once in platform/interrupt.cpp. The watcher takes the
// OS's signals and ends the process; the rest is portable.
namespace zb {

// Records a signal: true for the first, which stops the run; a later one
// forces the stop and gives false. Async-signal-safe.
bool takeSignal(int sig);

// After a second signal, the wait before the forced exit: 5 seconds, then
// up to 5 more while an exitHold lives. The caller then ends the process
// with 128 + interruptSignal().
void waitBeforeForcedExit();

}  // namespace zb
