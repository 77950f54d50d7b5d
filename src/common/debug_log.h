// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// --debug: a line on standard error for each thing the program does outside
// itself (a remote command, a file written, an HTTP request) and how long it
// took. Off by default. The one switch is the sink set here, once at start
// by main; it is read under a lock, so lines from several threads never mix
// and a line is never half printed. Callers never pass secrets (passwords,
// keys, a URL's user or query): the line is printed as given, only with
// control characters escaped.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zb {

using debugSink = std::function<void(std::string_view line)>;

// Sets where the lines go; an empty sink turns them off.
void setDebugSink(debugSink sink);
// True while a sink is set: a caller may skip building its line otherwise.
bool debugging();
// Hands the line (without its line feed) to the sink, prefixed "debug: ".
void debugLine(std::string_view line);

// Removes every "--debug" from the arguments; true when there was one.
bool takeDebugOption(std::vector<std::string>& args);

// The time since start as "12 ms" or "1.5 s".
std::string elapsedText(std::chrono::steady_clock::time_point start);

// A web address without what may be secret in it: the user and password
// before the host, and the query and fragment after the path.
std::string urlWithoutSecrets(std::string_view url);

}  // namespace zb
