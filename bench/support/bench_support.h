// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the SSH benchmarks share: shell commands run and timed, CPU counters,
// and the simulated MPC (tests/mpc-sim/mpc-sim) started and stopped.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <filesystem>
#include <string>
#include <vector>

#include "mpc/ssh.h"

namespace zb::bench {

// A path as one word for the shell.
std::string q(const std::filesystem::path& p);

// Standard output of a shell command, without trailing newlines and spaces.
std::string capture(const std::string& cmd);

double since(std::chrono::steady_clock::time_point t0);

// CPU seconds (user + system) of this process so far.
double cpuSeconds();
// CPU seconds (user + system) of the waited-for children so far.
double childCpu();

struct timing {
    double wall, cpu;
};

// Wall time and children's CPU of a shell command; a failed command ends
// the benchmark, as its figures would mean nothing.
timing measure(const std::string& cmd);

double median(std::vector<double> v);

// False, after saying so, when the simulated MPC can't run here.
bool runsAsRoot(const char* bench);

// A new folder from a mkdtemp pattern; empty when none could be made.
std::filesystem::path makeTempDir(const std::string& pattern);

// One simulated MPC with its files in a folder; stopped at the latest when
// this goes away, so a failed run leaves no sshd behind.
class simulatedMpc {
public:
    explicit simulatedMpc(std::filesystem::path dir);
    ~simulatedMpc();
    simulatedMpc(const simulatedMpc&) = delete;
    simulatedMpc& operator=(const simulatedMpc&) = delete;

    // False, after saying why, when it did not start.
    bool start();
    void stop();
    const std::string& port() const { return port_; }
    // Port and options for OpenSSH's ssh (portFlag "-p") or scp ("-P"); the
    // host key is new on every start, so it is not checked. via: another
    // port that leads to it (a relay).
    std::string openssh(const char* portFlag, const std::string& via = {}) const;
    // Our own client on it; null, after saying why, when it fails.
    sshClientPtr dial(const std::filesystem::path& knownHosts) const;
    // CPU seconds of its finished processes: sshd is its pid 1 and, through
    // its children, waits for every connection and command.
    double finishedCpu() const;

private:
    std::string script_;
    std::filesystem::path dir_;
    std::string port_;
    bool running_ = false;
};

// A TCP relay on 127.0.0.1 to another local port that counts the bytes
// going each way, one connection at a time: what a command sends over SSH.
class countingRelay {
public:
    explicit countingRelay(const std::string& toPort);
    ~countingRelay();
    countingRelay(const countingRelay&) = delete;
    countingRelay& operator=(const countingRelay&) = delete;

    // Empty when it could not listen.
    const std::string& port() const { return port_; }
    // Bytes from the client to the server, and back, since the last reset.
    std::uint64_t sent() const { return sent_; }
    std::uint64_t received() const { return received_; }
    void reset() { sent_ = received_ = 0; }

private:
    void serve();
    int listener_ = -1;
    int to_ = 0;
    std::string port_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> sent_{0}, received_{0};
    std::thread thread_;
};

}  // namespace zb::bench
