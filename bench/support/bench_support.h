#pragma once
// What the SSH benchmarks share: shell commands run and timed, CPU counters,
// and the simulated MPC (tests/mpc-sim/mpc-sim) started and stopped.
#include <chrono>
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
    // host key is new on every start, so it is not checked.
    std::string openssh(const char* portFlag) const;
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

}  // namespace zb::bench
