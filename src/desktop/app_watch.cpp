// SPDX-License-Identifier: GPL-3.0-or-later
// What the window learns from outside its own calls: another process's
// change of the library, the warning the library opened with, and the end
// of the program while a write or install runs.
#include <chrono>
#include <csignal>
#include <mutex>

#include "desktop/app.h"
#include "platform/files.h"
#include "platform/interrupt.h"

namespace zb {

namespace {

// Often enough that a change shows within a second.
constexpr auto pollEvery = std::chrono::milliseconds(250);

}  // namespace

void App::ownChange(bool begins) {
    std::lock_guard lock(mu);
    owning += begins ? 1 : -1;
}

void App::watch(std::stop_token stop) {
    if (std::string w = lib_->warning(); !w.empty()) {
        if (auto* h = host()) h->emit("warning", validText(json{{"text", sentence(w)}}));
    }
    const fs::path file = lib_->dir() / "library.json";
    fileMark seen = markOfFile(file);
    std::mutex sleeping;
    std::condition_variable_any wake;
    for (;;) {
        {
            std::unique_lock lock(sleeping);
            if (wake.wait_for(lock, stop, pollEvery, [] { return false; }) || stop.stop_requested()) return;
        }
        fileMark now = markOfFile(file);
        if (now == seen) continue;
        {
            // This window's own change is shown by the call that made it;
            // looked at again once that has ended.
            std::lock_guard lock(mu);
            if (owning > 0) continue;
        }
        seen = now;
        std::uint64_t version = 0;
        librarySnapshot s = lib_->snapshot(version);
        bool moved;
        {
            std::lock_guard lock(mu);
            shownDirty = s.Dirty;
            moved = version != shown;
        }
        if (moved) {
            if (auto* h = host()) h->emit("library", validText(toJson(view())));
        }
    }
}

void App::closing() {
    // The window and its host go next: nothing more is sent to the page.
    watcher.request_stop();
    if (watcher.joinable()) watcher.join();
    std::unique_lock lock(mu);
    stopping = true;
    if (!writing && !busy) return;
    // The same stop as the console's Ctrl+C: the write ends between two
    // slots with its lists true to the files, a download removes its folder.
    // Change MPC may have stopped them already; a second signal would force
    // the stop rather than let the write end between two slots.
    if (!interrupted()) raiseInterrupt(SIGINT);
    ended.wait(lock, [this] { return !writing && !busy; });
}

}  // namespace zb
