// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/gtk/gtk_host.h"

#include "shell/gtk/dialogs.h"
#include "shell/gtk/main_thread.h"

namespace zb {

namespace {

// One answer handed from the main thread to the waiting worker; the first
// one given counts.
template <class T>
struct answerSlot {
    std::mutex mu;
    std::condition_variable given;
    std::optional<T> value;

    // Both the dialog and close() may answer. The value stays set after take(), so a late second
    // answer is still ignored.
    void give(T v) {
        std::lock_guard lock(mu);
        if (value) return;
        value = std::move(v);
        given.notify_all();
    }
    T take() {
        std::unique_lock lock(mu);
        // The condition is checked before sleeping, so an answer given before the worker gets here
        // is not missed.
        given.wait(lock, [&] { return value.has_value(); });
        return std::move(*value);
    }
};

}  // namespace

// Must not be called on the main thread: it would wait for a task that only that thread can run.
template <class T>
T gtkHost::waitForDialog(T cancelled, std::function<void(std::function<void(T)>)> show) {
    std::lock_guard one(oneDialog_);
    // Shared because the dialog's callback may still hold it after close() has answered and this
    // function has returned.
    auto slot = std::make_shared<answerSlot<T>>();
    {
        // The check and the registration share one lock, so close() either is seen here or finds
        // cancelOpen_ set; no worker slips between them.
        std::lock_guard lock(mu_);
        if (closed_) return cancelled;
        cancelOpen_ = [slot, cancelled] { slot->give(cancelled); };
    }
    onMainThread([slot, show = std::move(show)] { show([slot](T v) { slot->give(std::move(v)); }); });
    T answer = slot->take();
    std::lock_guard lock(mu_);
    cancelOpen_ = nullptr;
    return answer;
}

void gtkHost::close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    // Runs with mu_ held. That can't deadlock, because give() takes only the slot's own mutex.
    if (cancelOpen_) cancelOpen_();
}

void gtkHost::emit(std::string_view name, const json& payload) { channel_->event(name, payload); }

Result<std::vector<std::string>> gtkHost::chooseFiles(const std::string& title, const fileFilter& filter) {
    using answer = Result<std::vector<std::string>>;
    // The texts are captured by copy: after a close() the worker may return before the posted task
    // runs.
    return waitForDialog<answer>(std::vector<std::string>(), [this, title, filter](std::function<void(answer)> done) {
        chooseFilesOnMain(window_, answers_, title, filter, std::move(done));
    });
}

Result<std::string> gtkHost::chooseFolder(const std::string& title, const std::string& start) {
    using answer = Result<std::string>;
    return waitForDialog<answer>(std::string(), [this, title, start](std::function<void(answer)> done) {
        chooseFolderOnMain(window_, answers_, title, start, std::move(done));
    });
}

bool gtkHost::ask(const std::string& question) {
    return waitForDialog<bool>(false, [this, question](std::function<void(bool)> done) {
        askOnMain(window_, answers_, question, std::move(done));
    });
}

}  // namespace zb
