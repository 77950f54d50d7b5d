// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The test web server (tests/http-sim/http-sim) as a fixture: a folder of
// files it serves, special routes, and the log of what was asked.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/test_support.h"

namespace zbtest {

class HttpSim {
public:
    // With https, a self-signed certificate for 127.0.0.1 is made first.
    explicit HttpSim(bool https = false) : https_(https) {
        // A proxy from the environment must not stand between us and it;
        // the program under test inherits this too.
        ::setenv("no_proxy", "127.0.0.1,localhost", 1);
        ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
        std::vector<std::string> argv = {"python3", std::string(ZB_SOURCE_DIR) + "/tests/http-sim/http-sim", "--root",
                                         root_.path().string()};
        if (https) {
            auto cert = (keys_ / "cert.pem").string(), key = (keys_ / "key.pem").string();
            auto r = run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                          "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert});
            if (r.status != 0) ADD_FAILURE() << "openssl: " << r.err;
            argv.insert(argv.end(), {"--cert", cert, "--key", key});
        }
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        ::close(out[1]);
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        port_ = std::atoi(line.c_str());
        if (port_ <= 0) ADD_FAILURE() << "http-sim did not start";
    }
    ~HttpSim() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    HttpSim(const HttpSim&) = delete;
    HttpSim& operator=(const HttpSim&) = delete;

    std::string url(const std::string& path = "/") const {
        return std::string(https_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
    }
    const fs::path& root() const { return root_.path(); }

    // A file served under the path ("/a/b.zip" is root/a/b.zip).
    void file(const std::string& path, const std::string& content) {
        auto p = root_.path() / path.substr(1);
        fs::create_directories(p.parent_path());
        writeText(p, content);
    }
    fs::path fileCopy(const std::string& path, const fs::path& from) {
        auto p = root_.path() / path.substr(1);
        fs::create_directories(p.parent_path());
        fs::copy_file(from, p, fs::copy_options::overwrite_existing);
        return p;
    }

    // A special answer for the raw request path: status, text or file,
    // location, mode ("nolength", "cut", "slow", "slowbody", "trickle"),
    // delay, pieces (trickle: the body in that many parts, delay apart).
    void route(const std::string& rawPath, const nlohmann::json& how) {
        routes_[rawPath] = how;
        writeText(root_.path() / ".routes.json", routes_.dump());
    }

    // Requested paths, in order, with their User-Agent.
    std::vector<std::pair<std::string, std::string>> requests() const {
        std::vector<std::pair<std::string, std::string>> out;
        std::error_code ec;
        if (!fs::exists(root_.path() / ".requests.log", ec)) return out;
        std::string text = readText(root_.path() / ".requests.log");
        std::size_t i = 0;
        while (i < text.size()) {
            auto nl = text.find('\n', i);
            auto line = text.substr(i, nl - i);
            auto tab = line.find('\t');
            out.emplace_back(line.substr(0, tab), tab == std::string::npos ? "" : line.substr(tab + 1));
            i = nl == std::string::npos ? text.size() : nl + 1;
        }
        return out;
    }

private:
    bool https_;
    TempDir root_;
    TempDir keys_;
    pid_t pid_ = -1;
    int port_ = 0;
    nlohmann::json routes_ = nlohmann::json::object();
};

}  // namespace zbtest
