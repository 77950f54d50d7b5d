// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/gtk/call_threads.h"

#include <system_error>
#include <thread>

namespace zb {

Status callThreads::start(std::function<void()> work) {
    {
        // Counted before the thread exists, so a waitIdle right after start can't see zero while
        // the work is still to begin.
        std::lock_guard lock(count_->mu);
        ++count_->running;
    }
    try {
        // The thread holds the shared count, not `this`, which may be gone by the time the work
        // ends.
        std::thread([c = count_, work = std::move(work)] {
            work();
            std::lock_guard lock(c->mu);
            if (--c->running == 0) c->idle.notify_all();
        }).detach();
        return {};
    } catch (const std::system_error& e) {
        // Takes the count back, or waitIdle would wait for a thread that never ran.
        std::lock_guard lock(count_->mu);
        if (--count_->running == 0) count_->idle.notify_all();
        return fail(std::string("cannot start a thread for the call: ") + e.what());
    }
}

bool callThreads::waitIdle(std::chrono::milliseconds limit) {
    std::unique_lock lock(count_->mu);
    return count_->idle.wait_for(lock, limit, [&] { return count_->running == 0; });
}

}  // namespace zb
