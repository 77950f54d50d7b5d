// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window's side of the service seam for tests: records every event,
// answers the dialogs from a script, and can stop the service at a chosen
// event, so a test sees an operation in the middle of its work without
// timing anything.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "shell/bridge.h"

namespace zbtest {

class TestHost : public zb::shellHost {
public:
    struct event {
        std::string name;
        zb::json payload;
    };
    using match = std::function<bool(std::string_view name, const zb::json& payload)>;

    void emit(std::string_view name, const zb::json& payload) override {
        std::unique_lock lock(mu_);
        events_.push_back({std::string(name), payload});
        if (hold_ && hold_(name, payload)) {
            hold_ = nullptr;
            ++holding_;
            cv_.notify_all();
            auto gen = released_;
            cv_.wait(lock, [this, gen] { return released_ != gen; });
        }
    }

    zb::Result<std::vector<std::string>> chooseFiles(const std::string& title, const zb::fileFilter& filter) override {
        std::lock_guard lock(mu_);
        fileDialogs_.push_back({title, filter});
        if (files_.empty()) return std::vector<std::string>{};
        auto r = files_.front();
        files_.pop_front();
        return r;
    }

    zb::Result<std::string> chooseFolder(const std::string& title, const std::string& start) override {
        std::lock_guard lock(mu_);
        folderDialogs_.push_back({title, start});
        if (folders_.empty()) return std::string();
        auto r = folders_.front();
        folders_.pop_front();
        return r;
    }

    bool ask(const std::string&) override { return true; }

    // The answers of the next dialogs; none left: cancelled.
    void answerFiles(zb::Result<std::vector<std::string>> r) {
        std::lock_guard lock(mu_);
        files_.push_back(std::move(r));
    }
    void answerFolder(zb::Result<std::string> r) {
        std::lock_guard lock(mu_);
        folders_.push_back(std::move(r));
    }

    // The first event from now on that matches waits in emit until release.
    void holdAt(match m) {
        std::lock_guard lock(mu_);
        hold_ = std::move(m);
    }
    // Until n events are waiting in emit.
    void waitHeld(int n = 1) {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this, n] { return holding_ >= n; });
    }
    // Lets every waiting event go.
    void release() {
        std::lock_guard lock(mu_);
        ++released_;
        holding_ = 0;
        cv_.notify_all();
    }

    std::vector<event> events() const {
        std::lock_guard lock(mu_);
        return events_;
    }
    std::vector<event> events(const std::string& name) const {
        std::vector<event> out;
        for (auto& e : events())
            if (e.name == name) out.push_back(e);
        return out;
    }
    // The lines of the named events, in order.
    std::vector<std::string> lines(const std::string& name) const {
        std::vector<std::string> out;
        for (auto& e : events(name)) out.push_back(e.payload.at("line").get<std::string>());
        return out;
    }
    void clearEvents() {
        std::lock_guard lock(mu_);
        events_.clear();
    }
    std::vector<std::pair<std::string, zb::fileFilter>> fileDialogs() const {
        std::lock_guard lock(mu_);
        return fileDialogs_;
    }
    std::vector<std::pair<std::string, std::string>> folderDialogs() const {
        std::lock_guard lock(mu_);
        return folderDialogs_;
    }

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<event> events_;
    std::deque<zb::Result<std::vector<std::string>>> files_;
    std::deque<zb::Result<std::string>> folders_;
    std::vector<std::pair<std::string, zb::fileFilter>> fileDialogs_;
    std::vector<std::pair<std::string, std::string>> folderDialogs_;
    match hold_;
    int holding_ = 0;
    std::uint64_t released_ = 0;
};

}  // namespace zbtest
