// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/gtk/page_channel.h"

#include <utility>

#include "shell/gtk/main_thread.h"

namespace zb {

// Events and answers become small JavaScript calls, which push() queues under the mutex from
// whichever thread made them. flush() later joins them into one script and runs it on the main
// thread. push() and pageReady() schedule that flush, and scheduled_ keeps a second one from being
// posted while one is pending.
std::string scriptLiteral(const json& value) {
    return value.dump(-1, ' ', true, json::error_handler_t::replace);
}

void pageChannel::event(std::string_view name, const json& payload) {
    push({0, "__zbNative.event(" + scriptLiteral(json(name)) + "," + scriptLiteral(payload) + ");"});
}

void pageChannel::answer(std::uint64_t page, std::uint64_t id, const Result<json>& result) {
    std::string script = "__zbNative.answer(" + std::to_string(id) + ",";
    script += result ? "true," + scriptLiteral(*result) : "false," + scriptLiteral(json(result.error().message));
    push({page, script + ");"});
}

void pageChannel::push(item it) {
    std::lock_guard lock(mu_);
    if (closed_) return;
    queue_.push_back(std::move(it));
    if (ready_ && !scheduled_) {
        scheduled_ = true;
        // The task holds a shared pointer, so the channel stays alive until the flush has run.
        onMainThread([self = shared_from_this()] { self->flush(); });
    }
}

void pageChannel::flush() {
    std::string script;
    {
        std::lock_guard lock(mu_);
        // Cleared before the early return, so pageReady() can schedule again for whatever stays
        // queued.
        scheduled_ = false;
        if (!ready_ || closed_) return;
        for (auto& it : queue_)
            if (it.page == 0 || it.page == page_) script += it.script;
        // Answers for other page numbers go too: with page_ at 2, an answer for page 1 is dropped
        // here.
        queue_.clear();
    }
    // One script per turn of the loop keeps a burst of thumbnails cheap; the
    // web process runs scripts in the order they were handed over.
    if (!script.empty()) run_(script);
}

void pageChannel::pageReady() {
    std::lock_guard lock(mu_);
    // The first page gets number 1, leaving 0 free to mark events.
    ++page_;
    ready_ = true;
    if (!queue_.empty() && !scheduled_) {
        scheduled_ = true;
        onMainThread([self = shared_from_this()] { self->flush(); });
    }
}

void pageChannel::pageGone() {
    std::lock_guard lock(mu_);
    ready_ = false;
}

std::uint64_t pageChannel::page() {
    std::lock_guard lock(mu_);
    return page_;
}

void pageChannel::close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    queue_.clear();
}

}  // namespace zb
