// SPDX-License-Identifier: GPL-3.0-or-later
#include "watched_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace zbtest {

namespace {

// Runs the program under test with a signal timed by its own output, and turns captured terminal
// text into something a test can compare. runWatched forks the program, then keeps checking the
// deadline, deciding on the signal and reading both streams until they close. progressDraws and
// terminalRows work on the captured text alone: one picks out the drawn lines, the other replays
// the cursor's moves.
void cloexec(int fd) { ::fcntl(fd, F_SETFD, FD_CLOEXEC); }

}  // namespace

WatchedResult runWatched(const Watched& w) {
    WatchedResult r;
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return r;
    if (w.columns > 0) {
        termios raw{};
        ::cfmakeraw(&raw);
        winsize size{};
        size.ws_row = 24;
        size.ws_col = static_cast<unsigned short>(w.columns);
        // Raw, so the bytes read are exactly the bytes written.
        if (::openpty(&err[0], &err[1], nullptr, &raw, &size) != 0) return r;
        cloexec(err[0]);
        cloexec(err[1]);
    } else if (::pipe2(err, O_CLOEXEC) != 0) {
        return r;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        // Reading standard input gives end of file at once, so the program can't wait for a
        // keyboard.
        int devnull = ::open("/dev/null", O_RDONLY);
        ::dup2(devnull, 0);
        ::dup2(w.columns > 0 && w.stdoutToo ? err[1] : out[1], 1);
        ::dup2(err[1], 2);
        for (const auto& [k, v] : w.env) ::setenv(k.c_str(), v.c_str(), 1);
        // An ignored signal stays ignored across exec.
        for (int sig : w.ignored) ::signal(sig, SIG_IGN);
        std::vector<char*> args{const_cast<char*>(ZB_EXE)};
        for (const auto& a : w.args) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    char buf[65536];
    auto lastSent = std::chrono::steady_clock::now();
    auto maybeSignal = [&] {
        if (w.signal == 0 || r.sent >= w.times) return;
        // The first signal waits for when, and with an empty when none is sent; later ones wait
        // only for gap. With times 3 and gap 200 ms, the second and third each come at least 200
        // ms after the one before.
        if (r.sent == 0 ? !(w.when && w.when(r.out, r.err))
                        : std::chrono::steady_clock::now() - lastSent < w.gap)
            return;
        // A program that has already ended can't be interrupted any more: a
        // harness that read its output late sends nothing and counts nothing.
        siginfo_t ended{};
        // WNOWAIT leaves an ended program unreaped for the waitpid below. While the program still
        // runs, waitid also returns 0 but si_pid stays 0, hence the second test.
        if (::waitid(P_PID, pid, &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == pid) return;
        ::kill(pid, w.signal);
        ++r.sent;
        lastSent = std::chrono::steady_clock::now();
    };
    std::string what = ZB_EXE;
    for (const auto& a : w.args) what += " " + a;
    ChildDeadline deadline(pid, what);
    while (open > 0) {
        if (deadline.killedIfHung()) {
            for (auto& f : fds)
                if (f.fd >= 0) ::close(f.fd);
            break;
        }
        maybeSignal();
        // The short timeout brings the loop back to maybeSignal even when the program prints
        // nothing.
        if (::poll(fds, 2, 10) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    // A pseudo-terminal ends with EIO once the program's side is closed.
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

std::vector<std::string> progressDraws(const std::string& err) {
    std::vector<std::string> draws;
    const std::string erase = "\x1b[K";
    for (std::size_t at = err.find('\r'); at != std::string::npos; at = err.find('\r', at + 1)) {
        auto end = err.find(erase, at);
        if (end == std::string::npos) break;
        // A carriage return, "50%" and an erase give "50%". A carriage return directly followed by
        // the erase has end == at + 1 and is skipped, as it only clears the line.
        if (end > at + 1) draws.push_back(err.substr(at + 1, end - at - 1));
    }
    return draws;
}

std::vector<std::string> terminalRows(const std::string& text) {
    std::vector<std::string> rows(1);
    std::size_t col = 0;
    const std::string erase = "\x1b[K";
    for (std::size_t at = 0; at < text.size(); ++at) {
        std::string& row = rows.back();
        if (text.compare(at, erase.size(), erase) == 0) {
            // After "abc", a carriage return and "X", col is 1, so an erase cuts the row from
            // "Xbc" to "X".
            if (row.size() > col) row.resize(col);
            at += erase.size() - 1;
        } else if (text[at] == '\r') {
            col = 0;
        } else if (text[at] == '\n') {
            rows.emplace_back();
            col = 0;
        } else {
            if (row.size() <= col) row.resize(col + 1, ' ');
            row[col++] = text[at];
        }
    }
    // A final line feed opens an empty row: "a" and a line feed give one row, and empty text gives
    // none.
    if (rows.back().empty()) rows.pop_back();
    return rows;
}

}  // namespace zbtest
