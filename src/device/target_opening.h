// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A target opened on a thread of its own, so that a write can render its
// first slots while an SSH login takes its time. The target, once open,
// belongs to this and is closed when this goes; going waits for the opening.
#include <atomic>
#include <functional>
#include <thread>

#include "common/result.h"
#include "device/target.h"

namespace zb {

class targetOpening {
public:
    // open runs at once, on a thread of its own when one can be had.
    explicit targetOpening(std::function<Result<targetPtr>()> open);
    ~targetOpening();
    targetOpening(const targetOpening&) = delete;
    targetOpening& operator=(const targetOpening&) = delete;

    // Waits for the opening; the same answer at every call. One caller at a time.
    Result<target*> wait();
    // The opening has ended, well or not: wait would not wait.
    bool over() const { return over_; }

private:
    std::function<Result<targetPtr>()> open_;
    Result<targetPtr> opened_ = fail(Error{"not opened"});
    std::atomic<bool> over_ = false;
    std::thread opener_;
};

}  // namespace zb
