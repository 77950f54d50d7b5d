// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// This process as the operating system sees it: its id, whether another
// process has ended, the calendar time in UTC, and giving freed memory back. Kept apart so that no
// portable file calls the system for them.
#include <ctime>
#include <string>

namespace zb {

// This process's id, and whether the process of an id has ended (false
// when that can't be told, such as for another user's process).
long thisProcessID();
bool processEnded(long pid);

// t broken down as UTC (the thread-safe gmtime).
std::tm utcTime(std::time_t t);

// Hands memory the allocator keeps after it was freed back to the system,
// after big transient work (reading a device, drawing, writing), so the
// process's resident size falls again; a no-op where the allocator can't.
void giveBackFreedMemory();

// t in UTC in the basic ISO 8601 form, "20261216T061036Z": the stamp in the
// names of files and folders kept aside.
inline std::string utcStamp(std::time_t t) {
    const std::tm utc = utcTime(t);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    return stamp;
}

}  // namespace zb
