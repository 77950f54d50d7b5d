#include "platform/interrupt.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/terminal.h"

namespace zb {

namespace {

std::atomic<int> firstSignal{0};
std::atomic<int> holds{0};
std::atomic<bool> forced{false};

// Windows runs the handler on a thread of its own, as the POSIX watcher.
BOOL WINAPI onControl(DWORD type) {
    int sig = type == CTRL_C_EVENT ? 2 : type == CTRL_BREAK_EVENT ? 21 : 1;
    int none = 0;
    if (firstSignal.compare_exchange_strong(none, sig)) {
        // A closed console ends the process when the handler returns.
        if (type == CTRL_CLOSE_EVENT) std::this_thread::sleep_for(std::chrono::seconds(4));
        return TRUE;
    }
    forced.store(true);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (holds.load() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The shell's prompt must not land on the progress line.
    if (stderrIsTerminal()) {
        DWORD put = 0;
        ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), "\r\x1b[K", 4, &put, nullptr);
    }
    ::ExitProcess(static_cast<UINT>(128 + firstSignal.load()));
    return TRUE;
}

}  // namespace

void watchInterrupts() { ::SetConsoleCtrlHandler(onControl, TRUE); }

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
