// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The shell's side of the seam as the service sees it. Events go into the
// page channel; each dialog hops to the main thread while the calling worker
// waits. One dialog at a time: a second caller waits for the first to be
// answered. Once the window is gone every dialog answers as cancelled, also
// the one a worker is waiting on, so no worker waits for a window that
// will never answer.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <gtk/gtk.h>

#include "shell/bridge.h"
#include "shell/gtk/page_channel.h"

namespace zb {

class dialogAnswers;

class gtkHost : public shellHost {
public:
    gtkHost(std::shared_ptr<pageChannel> channel, dialogAnswers* answers)
        : channel_(std::move(channel)), answers_(answers) {}

    // Main thread, before the loop runs.
    void setWindow(GtkWindow* window) { window_ = window; }
    // Main thread: the window is going away.
    void close();

    void emit(std::string_view name, const json& payload) override;
    Result<std::vector<std::string>> chooseFiles(const std::string& title, const fileFilter& filter) override;
    Result<std::string> chooseFolder(const std::string& title, const std::string& start) override;
    bool ask(const std::string& question) override;

private:
    // Shows a dialog on the main thread (`show` gets the function that
    // answers it) and waits for its answer; `cancelled` once closed.
    template <class T>
    T waitForDialog(T cancelled, std::function<void(std::function<void(T)>)> show);

    std::shared_ptr<pageChannel> channel_;
    dialogAnswers* answers_;        // used on the main thread only
    GtkWindow* window_ = nullptr;   // used on the main thread only
    std::mutex oneDialog_;          // held by the worker whose dialog is open
    std::mutex mu_;                 // guards the two below
    bool closed_ = false;
    std::function<void()> cancelOpen_;  // answers the open dialog as cancelled
};

}  // namespace zb
