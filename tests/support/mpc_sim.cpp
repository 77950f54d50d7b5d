// SPDX-License-Identifier: GPL-3.0-or-later
#include "mpc_sim.h"

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <vector>

namespace zbtest {

namespace {

// Controls the simulated MPC by running the mpc-sim script, which starts and stops it and prints
// its port and process id. MpcSim keeps only the port and the last error, and looks up the
// listener's process id each time because a restart changes it. Connections are broken or frozen
// by signalling the processes found below that listener in /proc.
std::string script() { return std::string(ZB_SOURCE_DIR) + "/tests/mpc-sim/mpc-sim"; }

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

}  // namespace

// An empty string means the simulator can run; otherwise the first missing requirement is named.
std::string mpcSimUnavailable() {
    if (::geteuid() != 0) return "the simulated MPC needs root (mount namespaces, chroot)";
    if (!haveTool("unshare")) return "the simulated MPC needs unshare (util-linux)";
    if (!fs::exists("/usr/sbin/sshd")) return "the simulated MPC needs sshd (openssh-server)";
    if (!haveTool("busybox")) return "the simulated MPC needs busybox";
    return "";
}

MpcSim::MpcSim(MpcSimOptions o) { start(o, 0, false); }

MpcSim::~MpcSim() { stop(); }

// Only options that differ from the defaults are added to the fixed ones, and a port of 0 leaves
// the choice to the script. After a failure the port is 0 and the error is kept.
bool MpcSim::start(const MpcSimOptions& o, int port, bool newKey) {
    std::vector<std::string> argv{script(), "start", dir().string(), "--arch", o.arch, "--drives", o.drives};
    if (!o.password.empty()) argv.insert(argv.end(), {"--password", o.password});
    if (!o.storageSize.empty()) argv.insert(argv.end(), {"--storage-size", o.storageSize});
    if (o.kbdintOnly) argv.push_back("--kbdint-only");
    if (o.tools != "busybox") argv.insert(argv.end(), {"--tools", o.tools});
    if (newKey) argv.push_back("--new-key");
    if (port > 0) argv.insert(argv.end(), {"--port", std::to_string(port)});
    auto r = run(argv);
    if (r.status != 0) {
        error_ = "mpc-sim start failed: " + r.err;
        port_ = 0;
        return false;
    }
    port_ = std::stoi(trimmed(r.out));
    error_.clear();
    return true;
}

void MpcSim::stop() {
    run({script(), "stop", dir().string()});
    port_ = 0;
}

bool MpcSim::restart(const MpcSimOptions& o, bool newKey) {
    // Saved first because stop sets port_ to 0. Reusing it lets clients find the restarted
    // simulator at the same address.
    int port = port_;
    stop();
    return start(o, port, newKey);
}

fs::path MpcSim::root() const {
    // This link shows the file system as the listener sees it, including mounts in its own
    // namespace that the host's paths don't show.
    return fs::path("/proc") / listenerPid() / "root";
}

namespace {

struct process {
    pid_t pid;
    std::string parent;
};

// Every process below the listener: the server side of each connection and
// what its commands started, parents before children.
std::vector<process> connectionProcesses(const std::string& listener) {
    std::map<std::string, std::vector<std::string>> children;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        std::ifstream f(e.path() / "stat");
        std::string line;
        // A process can end between the listing and this read, and some entries in /proc are not
        // processes, so those are skipped.
        if (!std::getline(f, line)) continue;
        // pid (comm) state ppid ...
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        // For "812 (sshd) S 640" the text after the parenthesis and space is "S 640", giving state
        // S and parent 640.
        std::istringstream rest(line.substr(close + 2));
        std::string state, ppid;
        rest >> state >> ppid;
        children[ppid].push_back(e.path().filename().string());
    }
    std::vector<process> out;
    // The list grows while it is walked, so it is indexed and not iterated. From listener 640 with
    // child 812, whose child is 815, the result is 812 then 815; the listener itself is left out.
    std::vector<std::string> todo{listener};
    for (std::size_t i = 0; i < todo.size(); ++i)
        for (const auto& c : children[todo[i]]) {
            out.push_back({std::stoi(c), todo[i]});
            todo.push_back(c);
        }
    return out;
}

}  // namespace

std::string MpcSim::listenerPid() const { return trimmed(run({script(), "pid", dir().string()}).out); }

// Only the listener's direct children are killed, so the link breaks without a goodbye while the
// commands they started live on and must notice the end of input themselves.
void MpcSim::dropConnections() {
    std::string listener = listenerPid();
    if (listener.empty()) return;
    // The server side of each connection is a child of the listener.
    for (const auto& p : connectionProcesses(listener))
        if (p.parent == listener) ::kill(p.pid, SIGKILL);
}

void MpcSim::pauseConnections(bool paused) {
    std::string listener = listenerPid();
    if (listener.empty()) return;
    // The whole tree below the listener is stopped or resumed, so running commands freeze too,
    // while the listener keeps running.
    for (const auto& p : connectionProcesses(listener)) ::kill(p.pid, paused ? SIGSTOP : SIGCONT);
}

Blackhole::Blackhole() {
    std::random_device rd;
    // A random name makes it unlikely that test processes running at once collide.
    name_ = "t" + std::to_string(rd() % 100000000);
    auto r = run({script(), "blackhole-up", name_});
    if (r.status != 0) {
        error_ = "blackhole-up failed: " + r.err;
        // Clears whatever a failed start left half made. The destructor runs it again, since the
        // constructor still completes.
        run({script(), "blackhole-down", name_});
        return;
    }
    address_ = trimmed(r.out);
}

Blackhole::~Blackhole() { run({script(), "blackhole-down", name_}); }

}  // namespace zbtest
