// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Runs numbered jobs on worker threads ahead of one consumer that takes their
// results strictly in order. At most `window` jobs are running or waiting to
// be taken at any time, so memory stays bounded however many jobs there are.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace zb {

template <class T>
class renderAhead {
public:
    // threads 0 runs each job on the consumer's thread when it is taken.
    // job must not throw.
    renderAhead(std::size_t count, unsigned threads, std::size_t window, std::function<T(std::size_t)> job)
        : job_(std::move(job)), results_(count), window_(window < 1 ? 1 : window) {
        for (unsigned i = 0; i < threads && i < count; ++i) {
            try {
                workers_.emplace_back([this] { work(); });
            } catch (...) {
                break;  // fewer threads, or none: the consumer renders what is left
            }
        }
    }

    renderAhead(const renderAhead&) = delete;
    renderAhead& operator=(const renderAhead&) = delete;

    // Running jobs finish; nothing new starts.
    ~renderAhead() {
        {
            std::lock_guard lock(mu_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& w : workers_) w.join();
    }

    // Whether jobs run on threads of their own (else each in take).
    bool threaded() const { return !workers_.empty(); }

    // The result of job i; call with 0, 1, 2 ... in turn.
    T take(std::size_t i) {
        std::unique_lock lock(mu_);
        if (workers_.empty() && next_ == i) {
            ++next_;
            lock.unlock();
            T r = job_(i);
            lock.lock();
            taken_ = i + 1;
            return r;
        }
        done_.wait(lock, [&] { return results_[i].has_value(); });
        T r = std::move(*results_[i]);
        results_[i].reset();
        taken_ = i + 1;
        lock.unlock();
        wake_.notify_all();
        return r;
    }

private:
    void work() {
        std::unique_lock lock(mu_);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || next_ >= results_.size() || next_ < taken_ + window_; });
            if (stop_ || next_ >= results_.size()) return;
            std::size_t i = next_++;
            lock.unlock();
            T r = job_(i);
            lock.lock();
            results_[i].emplace(std::move(r));
            done_.notify_all();
        }
    }

    std::function<T(std::size_t)> job_;
    std::vector<std::optional<T>> results_;
    std::size_t window_;
    std::mutex mu_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::size_t next_ = 0;   // the next job to start
    std::size_t taken_ = 0;  // jobs the consumer has taken
    bool stop_ = false;
    std::vector<std::thread> workers_;  // last, so the threads start after everything else exists
};

}  // namespace zb
