// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/process.h"

#include <process.h>
#include <windows.h>

namespace zb {

long thisProcessID() { return static_cast<long>(::_getpid()); }

bool processEnded(long pid) {
    if (pid <= 0) return false;
    HANDLE h = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    // No process has the id any more; a denied one (another user's) can't be told.
    if (!h) return ::GetLastError() == ERROR_INVALID_PARAMETER;
    // An ended process stays signalled while a handle keeps it known.
    const bool ended = ::WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
    ::CloseHandle(h);
    return ended;
}

std::tm utcTime(std::time_t t) {
    std::tm utc{};
    ::gmtime_s(&utc, &t);
    return utc;
}

// The Windows heap returns large freed blocks by itself.
void giveBackFreedMemory() {}

}  // namespace zb
