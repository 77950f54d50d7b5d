// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/debug_log.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace zb {

namespace {

// The switch: the sink, set once at start, and a flag to read it cheaply.
std::mutex sinkLock;
debugSink sink;
std::atomic<bool> on{false};

// Control characters as escapes, so that a command or a name from outside
// can't steer the terminal or break the one line.
std::string escaped(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (unsigned char ch : s) {
        if (ch == '\n')
            out += "\\n";
        else if (ch == '\t')
            out += "\\t";
        else if (ch < 0x20 || ch == 0x7f)
            out += fmt::format("\\x{:02x}", ch);
        else
            out += static_cast<char>(ch);
    }
    return out;
}

}  // namespace

void setDebugSink(debugSink s) {
    std::lock_guard<std::mutex> l(sinkLock);
    sink = std::move(s);
    on = static_cast<bool>(sink);
}

bool debugging() { return on; }

void debugLine(std::string_view line) {
    if (!on) return;
    std::string text = "debug: " + escaped(line);
    std::lock_guard<std::mutex> l(sinkLock);
    if (sink) sink(text);
}

bool takeDebugOption(std::vector<std::string>& args) {
    return std::erase(args, std::string("--debug")) > 0;
}

std::string elapsedText(std::chrono::steady_clock::time_point start) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (ms < 1000) return fmt::format("{} ms", ms);
    return fmt::format("{:.1f} s", double(ms) / 1000.0);
}

std::string urlWithoutSecrets(std::string_view url) {
    url = url.substr(0, std::min(url.find('?'), url.find('#')));
    auto scheme = url.find("://");
    auto hostFrom = scheme == std::string_view::npos ? 0 : scheme + 3;
    auto hostEnd = std::min(url.find('/', hostFrom), url.size());
    auto at = url.rfind('@', hostEnd);
    if (at == std::string_view::npos || at < hostFrom) return std::string(url);
    return std::string(url.substr(0, hostFrom)) + std::string(url.substr(at + 1));
}

}  // namespace zb
