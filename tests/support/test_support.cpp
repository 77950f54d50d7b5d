// SPDX-License-Identifier: GPL-3.0-or-later
#include "test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

// Gives tests temporary folders, file access as bytes or text, and child processes whose output is
// captured. The core is run: it forks a program, feeds its input and drains its two outputs in one
// poll loop, while a ChildDeadline bounds the waiting and fails the current test on a hang. The
// program under test, sox and the tool lookup all go through it, so they share its status rules
// and time limit.
extern char** environ;

namespace zbtest {

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "zbtest-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable first.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // A folder is entered only at the next increment, so rights added here come in time to
        // list it.
        if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    // The walk visits only what lies below path_, so the top folder needs its own call.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

namespace {

long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Counting starts at construction: 180 s puts end_ 180000 ms after the steady clock's current
// time.
ChildDeadline::ChildDeadline(int pid, std::string what)
    : pid_(pid), what_(std::move(what)), end_(nowMs() + hungAfterSeconds * 1000LL) {}

// Stops at 0 because a negative timeout would make poll wait without limit.
int ChildDeadline::msLeft() const { return static_cast<int>(std::max(0LL, end_ - nowMs())); }

bool ChildDeadline::killedIfHung() {
    if (pid_ <= 0 || nowMs() < end_) return false;
    ::kill(pid_, SIGKILL);
    ADD_FAILURE() << what_ << " hung: still running after " << hungAfterSeconds << " s, killed";
    // With the id cleared, later calls return false and can't signal another process that has been
    // given the same id.
    pid_ = 0;
    return true;
}

RunResult run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
              const std::string& stdinText) {
    RunResult r;
    int in[2], out[2], err[2];
    // Close-on-exec keeps the parent's pipe ends out of the started program, where they would hide
    // the end of its input. The dup2 copies on 0, 1 and 2 don't carry the flag and stay open.
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) return r;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    std::size_t written = 0;
    int inFd = in[1];
    if (stdinText.empty()) {
        ::close(inFd);
        inFd = -1;
    } else {
        ::fcntl(inFd, F_SETFL, O_NONBLOCK);
    }
    // poll skips entries with a negative fd, so a finished stream is marked with -1; open counts
    // only the two outputs.
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
    int open = 2;
    char buf[65536];
    std::string what;
    for (const auto& a : argv) what += (what.empty() ? "" : " ") + a;
    ChildDeadline deadline(pid, what);
    while (open > 0 || fds[2].fd >= 0) {
        // What it started may still hold the pipes: stop reading too.
        if (deadline.killedIfHung()) {
            for (auto& f : fds)
                if (f.fd >= 0) ::close(f.fd);
            break;
        }
        if (::poll(fds, 3, deadline.msLeft()) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
        if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            // The pipe is non-blocking, so a large input goes in pieces while output is drained;
            // otherwise both sides could block on full pipes.
            ssize_t n = ::write(fds[2].fd, stdinText.data() + written, stdinText.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            if (n < 0 && errno != EAGAIN && errno != EINTR) written = stdinText.size();
            if (written == stdinText.size()) {
                ::close(fds[2].fd);
                fds[2].fd = -1;
            }
        }
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    // A failed exec shows as 127, and a program killed as hung as 128 + 9 = 137.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

RunResult runExe(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    std::vector<std::string> argv{ZB_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, env);
}

std::vector<std::uint8_t> readBytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void writeText(const fs::path& p, const std::string& text) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << text;
}

std::string readText(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void soxWav(const fs::path& out, int channels, int bits, const std::string& encoding, long samples,
            double freq) {
    // The s suffix makes synth count samples, not seconds; at the default 441 Hz and a rate of
    // 44100, 100 samples hold one period.
    auto r = run({"sox", "-D", "-r", "44100", "-n", "-c", std::to_string(channels), "-b", std::to_string(bits), "-e",
                  encoding, out.string(), "synth", std::to_string(samples) + "s", "sine", std::to_string(freq)});
    // A failure here leaves only this function; the caller goes on.
    ASSERT_EQ(r.status, 0) << "sox failed: " << r.err;
}

bool haveTool(const std::string& name) {
    return run({"sh", "-c", "command -v " + name}).status == 0;
}

// Waiting for the child reaps it; a zombie would still hold the id and look alive to a signal
// check.
long endedPid() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    int status = 0;
    waitpid(pid, &status, 0);
    return pid;
}

}  // namespace zbtest
