// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/bench_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "common/quote.h"

namespace zb::bench {

namespace fs = std::filesystem;

namespace {

// Runs shell commands and times them by wall clock and CPU, and drives a simulated MPC through its
// control script. start() keeps the port that the script prints, and openssh() and dial() build on
// it, so start() has to come first. A relay can stand in front of such a port: its own thread
// takes a connection, copies bytes both ways and adds them to atomic counters, which other threads
// can read while it runs.
double rusageSeconds(int who) {
    rusage ru{};
    ::getrusage(who, &ru);
    auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return s(ru.ru_utime) + s(ru.ru_stime);
}

}  // namespace

std::string q(const fs::path& p) { return shellQuote(p.string()); }

// Gives an empty string when popen cannot start the command. The exit status from pclose is
// dropped, so callers have to judge by the text alone.
std::string capture(const std::string& cmd) {
    std::string out;
    if (FILE* f = ::popen(cmd.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, f)) out += buf;
        ::pclose(f);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

double since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double cpuSeconds() { return rusageSeconds(RUSAGE_SELF); }

double childCpu() { return rusageSeconds(RUSAGE_CHILDREN); }

timing measure(const std::string& cmd) {
    // Children's CPU counts only once they have been waited for. std::system waits for its shell,
    // so the difference taken after it covers the command.
    double cpu0 = childCpu();
    auto t0 = std::chrono::steady_clock::now();
    int rc = std::system(cmd.c_str());
    double s = since(t0);
    // rc is the raw wait status, not the exit code: a command that exits with 1 shows up here as
    // 256.
    if (rc != 0) {
        std::fprintf(stderr, "failed (%d): %s\n", rc, cmd.c_str());
        std::exit(1);
    }
    return {s, childCpu() - cpu0};
}

// Sorts its own copy, so the caller's order stays. With an even count it takes the upper of the
// two middle values: 1, 2, 3, 4 gives v[2], which is 3. Needs at least one value.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool runsAsRoot(const char* bench) {
    if (::geteuid() == 0) return true;
    std::printf("%s: needs root for the simulated MPC; nothing measured\n", bench);
    return false;
}

fs::path makeTempDir(const std::string& pattern) {
    // mkdtemp writes the chosen name over the X's in place, so it needs a writable copy of the
    // pattern.
    std::string name = pattern;
    if (!::mkdtemp(name.data())) return {};
    return name;
}

simulatedMpc::simulatedMpc(fs::path dir)
    : script_((fs::path(ZB_SOURCE_DIR) / "tests/mpc-sim/mpc-sim").string()), dir_(std::move(dir)) {}

simulatedMpc::~simulatedMpc() { stop(); }

bool simulatedMpc::start() {
    // Error output is folded into the captured text, so after a failed start port_ holds the
    // script's message, which is printed below. Only a text made up of digits passes as a port.
    port_ = capture(shellQuote(script_) + " start " + q(dir_) + " 2>&1");
    if (port_.empty() || !std::all_of(port_.begin(), port_.end(), ::isdigit)) {
        std::fprintf(stderr, "mpc-sim: %s\n", port_.c_str());
        return false;
    }
    running_ = true;
    return true;
}

void simulatedMpc::stop() {
    if (!running_) return;
    // Cleared first, so that a second stop, such as the destructor's after an explicit one, does
    // nothing.
    running_ = false;
    std::system((shellQuote(script_) + " stop " + q(dir_)).c_str());
}

std::string simulatedMpc::openssh(const char* portFlag, const std::string& via) const {
    // BatchMode makes the client fail instead of asking for a password, which would hang a
    // benchmark. The null known-hosts file keeps the throwaway host keys out of the user's own.
    return std::string(portFlag) + " " + (via.empty() ? port_ : via) +
           " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes -o LogLevel=ERROR";
}

sshClientPtr simulatedMpc::dial(const fs::path& knownHosts) const {
    auto c = zb::dial("127.0.0.1:" + port_, "", knownHosts);
    if (!c) {
        std::fprintf(stderr, "dial: %s\n", c.error().message.c_str());
        return nullptr;
    }
    return std::move(*c);
}

double simulatedMpc::finishedCpu() const {
    std::string pid = capture(shellQuote(script_) + " pid " + q(dir_));
    FILE* f = std::fopen(("/proc/" + pid + "/stat").c_str(), "r");
    if (!f) return 0;
    char buf[1024] = {};
    std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    std::string line(buf, n);
    // The command name stands in parentheses and may itself contain spaces or parentheses, so
    // fields are counted from the last closing one.
    auto close = line.rfind(')');
    if (close == std::string::npos) return 0;
    // Fields after the command name: state is field 3, cutime 16, cstime 17.
    std::vector<std::string> fields;
    std::size_t pos = close + 2;
    while (pos < line.size()) {
        auto sp = line.find(' ', pos);
        // For the last field sp is npos, and the huge length makes substr take the rest of the
        // line.
        fields.push_back(line.substr(pos, sp - pos));
        if (sp == std::string::npos) break;
        pos = sp + 1;
    }
    // The list starts at field 3, so field n is at index n - 3: cutime is at 13 and cstime at 14,
    // which takes 15 entries.
    if (fields.size() < 15) return 0;
    double tick = double(::sysconf(_SC_CLK_TCK));
    return (std::stod(fields[13]) + std::stod(fields[14])) / tick;
}

countingRelay::countingRelay(const std::string& toPort) : to_(std::atoi(toPort.c_str())) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port in the address is zero, so the kernel picks a free one and getsockname reads it
    // back. On failure port_ stays empty and no thread starts.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 4) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return;
    port_ = std::to_string(ntohs(a.sin_port));
    thread_ = std::thread([this] { serve(); });
}

countingRelay::~countingRelay() {
    // The flag goes up before the join, as serve() ends only on it. The listener is closed last
    // because the thread polls it until then.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
}

void countingRelay::serve() {
    while (!stop_) {
        pollfd l{listener_, POLLIN, 0};
        // The 100 ms limit brings the loop back to look at stop_ even when nobody connects.
        if (::poll(&l, 1, 100) <= 0) continue;
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(to_));
        if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(client);
            if (server >= 0) ::close(server);
            continue;
        }
        // Small writes go on at once, as they would without the relay: an
        // exchange of short messages (scp's per-file replies) would otherwise
        // wait for delayed acknowledgements.
        int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::vector<char> buf(1 << 16);
        // Each direction ends by itself: a client may finish its input while the server's answer
        // is still on its way.
        bool open[2] = {true, true};  // client to server, server to client
        while (!stop_ && (open[0] || open[1])) {
            pollfd p[2] = {{client, short(open[0] ? POLLIN : 0), 0}, {server, short(open[1] ? POLLIN : 0), 0}};
            if (::poll(p, 2, 100) <= 0) continue;
            for (int k = 0; k < 2; ++k) {
                // Hang-ups and errors go to read as well, which then reports the end of that
                // direction.
                if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                int from = k == 0 ? client : server, to = k == 0 ? server : client;
                ssize_t n = ::read(from, buf.data(), buf.size());
                if (n <= 0) {
                    // Passes the end of the stream on by closing only the write side, so the
                    // opposite direction can go on.
                    open[k] = false;
                    ::shutdown(to, SHUT_WR);
                    continue;
                }
                // Acknowledged at once, as the program itself does on its
                // side: a delayed acknowledgement here would hold back
                // sshd's next short message for 40 ms.
                ::setsockopt(from, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
                (k == 0 ? sent_ : received_) += std::uint64_t(n);
                // write may take only part: of 65536 bytes it could accept 40000, and the next
                // turn sends the other 25536.
                for (ssize_t off = 0; off < n;) {
                    ssize_t w = ::write(to, buf.data() + off, std::size_t(n - off));
                    if (w <= 0) {
                        // A side that takes no more data ends both directions, and the relay goes
                        // back to accepting.
                        open[0] = open[1] = false;
                        break;
                    }
                    off += w;
                }
            }
        }
        ::close(client);
        ::close(server);
    }
}

}  // namespace zb::bench
