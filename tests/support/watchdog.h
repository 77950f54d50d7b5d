// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A hang detector for tests whose fault shows as a wait that never ends (a
// stream that stalls, a thread that is never woken): when the guarded part
// has not ended by its deadline, it prints which test waited for what and
// ends the test program with a failure, long before ctest's own limit. It
// is no timed assertion: the deadline is far beyond any busy machine.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace zbtest {

// A cleanup that must run even when a hang ends the program (a simulated
// MPC's server would outlive it), registered while its owner lives.
class OnHang {
public:
    explicit OnHang(std::function<void()> cleanup);
    ~OnHang();
    OnHang(const OnHang&) = delete;
    OnHang& operator=(const OnHang&) = delete;

private:
    int id_;
};

class Watchdog {
public:
    explicit Watchdog(std::string waitingFor, std::chrono::seconds deadline = std::chrono::seconds(60));
    // Ends the watch: the guarded part is over.
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // What is waited for from now on, for the message.
    void now(std::string waitingFor);

private:
    std::mutex mu_;
    std::condition_variable over_;
    bool done_ = false;
    std::string what_;
    std::thread thread_;
};

}  // namespace zbtest
