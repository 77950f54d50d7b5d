// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Everything the shell sends to the page, answers and events alike, goes
// through one queue, so the page sees it in the order it was sent, whatever
// thread sent it. Nothing is sent while no page is ready (before the first
// load, during a reload): events wait for the next page; answers to calls of
// an earlier page are dropped, since no promise waits for them any more.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/result.h"
#include "shell/bridge.h"

namespace zb {

class pageChannel : public std::enable_shared_from_this<pageChannel> {
public:
    // `run` evaluates one script in the page; called on the main thread only.
    explicit pageChannel(std::function<void(const std::string&)> run) : run_(std::move(run)) {}

    // Any thread.
    void event(std::string_view name, const json& payload);
    // Any thread: the answer to call `id` of page number `page`.
    void answer(std::uint64_t page, std::uint64_t id, const Result<json>& result);

    // Main thread: a new page's bridge has announced itself; sending resumes.
    void pageReady();
    // Main thread: the page is going away; sending waits for the next one.
    void pageGone();
    // Main thread: the number of the page now shown, for the calls it makes.
    std::uint64_t page();
    // Main thread: nothing is sent any more (the view is being destroyed).
    void close();

private:
    struct item {
        std::uint64_t page;  // 0 for an event, which any page may receive
        std::string script;
    };
    void push(item it);
    void flush();

    std::function<void(const std::string&)> run_;
    std::mutex mu_;  // guards everything below
    std::deque<item> queue_;
    std::uint64_t page_ = 0;
    bool ready_ = false, scheduled_ = false, closed_ = false;
};

// JSON as a script literal: ASCII only, so no line separator or invalid
// UTF-8 can break the script.
std::string scriptLiteral(const json& value);

}  // namespace zb
