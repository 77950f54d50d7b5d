// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/process.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace zb {

// Answers for process ids, UTC time and freed memory with direct calls to the C library.
long thisProcessID() { return static_cast<long>(::getpid()); }

// Signal 0 only checks that the process exists. Ids below 1 would address groups.
bool processEnded(long pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

std::tm utcTime(std::time_t t) {
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    return utc;
}

void giveBackFreedMemory() {
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

}  // namespace zb
