// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/interrupt.h"

#include <windows.h>

#include <chrono>
#include <thread>

#include "platform/interrupt_watch.h"
#include "platform/terminal.h"

namespace zb {

namespace {

// Windows runs the handler on a thread of its own, as the POSIX watcher.
BOOL WINAPI onControl(DWORD type) {
    int sig = type == CTRL_C_EVENT ? 2 : type == CTRL_BREAK_EVENT ? 21 : 1;
    if (takeSignal(sig)) {
        // A closed console ends the process when the handler returns.
        if (type == CTRL_CLOSE_EVENT) std::this_thread::sleep_for(std::chrono::seconds(4));
        return TRUE;
    }
    waitBeforeForcedExit();
    // The shell's prompt must not land on the progress line.
    if (stderrIsTerminal()) {
        DWORD put = 0;
        ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), "\r\x1b[K", 4, &put, nullptr);
    }
    ::ExitProcess(static_cast<UINT>(128 + interruptSignal()));
    return TRUE;
}

}  // namespace

void watchInterrupts() { ::SetConsoleCtrlHandler(onControl, TRUE); }

}  // namespace zb
