// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Runs the program as it runs for a user at a terminal: standard error on a
// pseudo-terminal when asked, and a signal sent at a chosen point of what it
// has printed, as a user's Ctrl+C would come.
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace zbtest {

struct Watched {
    std::vector<std::string> args{};
    std::map<std::string, std::string> env{};
    // Standard error on a pseudo-terminal this many columns wide (standard
    // output stays a pipe); 0 keeps it a pipe.
    int columns = 0;
    // Standard output on the same pseudo-terminal (what it prints is then
    // in err, in the order a user sees it).
    bool stdoutToo = false;
    // Sent once `when` holds for what was printed so far (checked after
    // every piece of output and every 10 ms), then again every `gap` until
    // it was sent `times` times.
    int signal = 0;
    std::function<bool(const std::string& out, const std::string& err)> when{};
    int times = 1;
    std::chrono::milliseconds gap{200};
    // Signals the program starts with ignored, as under nohup.
    std::vector<int> ignored{};
};

struct WatchedResult : RunResult {
    // How often the signal was sent; 0 also when the program had ended by
    // the time `when` held (the harness read its output late).
    int sent = 0;
};

WatchedResult runWatched(const Watched& w);

// The times standard error drew the progress line: each carriage return
// that starts a drawn (not a cleared) line.
std::vector<std::string> progressDraws(const std::string& err);

// The rows a terminal shows after it got the text: printable bytes overwrite
// at the cursor, a carriage return goes to the row's start, a line feed to a
// new row, and erase-line cuts the row at the cursor (the only escape the
// program writes). The last row is left out when it is empty.
std::vector<std::string> terminalRows(const std::string& text);

}  // namespace zbtest
