// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Runs each call from the page on a thread of its own, so calls overlap, and
// knows how many still run. The threads are detached: the count they share
// lives as long as the last of them, so this object may go first.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "common/result.h"

namespace zb {

class callThreads {
public:
    // Fails only when the system gives no thread; `work` then never runs.
    Status start(std::function<void()> work);
    // True once none runs; gives up after `limit`.
    bool waitIdle(std::chrono::milliseconds limit);

private:
    struct count {
        std::mutex mu;
        std::condition_variable idle;
        int running = 0;  // guarded by mu
    };
    std::shared_ptr<count> count_ = std::make_shared<count>();
};

}  // namespace zb
