// SPDX-License-Identifier: GPL-3.0-or-later
// The shell with a small service of its own, so the window tests check the
// seam (calls, errors, events, dialogs, the close question) apart from App.
#include <chrono>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "shell/gtk/e2e/test_dialogs.h"
#include "shell/gtk/window.h"

namespace {

using zb::json;

// Answers calls from the page by operation name and passes that page events, file dialogs and
// questions through the shell's host. main() builds the service, turns automation on and hands
// both to runWindow(). The host pointer comes in through started(), so that must run before any
// operation that uses the host. The close question is text that one operation stores and
// closeQuestion() hands back, under a shared mutex.
class standIn : public zb::shellService {
public:
    void started(zb::shellHost& host) override {
        host_ = &host;
        // Sent before any page exists: the page must still receive it.
        host.emit("hello", {{"early", true}});
    }

    zb::Result<json> call(std::string_view name, const json& args) override {
        if (name == "Library")
            return json{{"lists", {{{{"id", "0123456789abcdef"}, {"name", "Stand-in"}, {"frames", 4}, {"note", ""}}},
                                   json::array(), json::array()}},
                        {"usb", ""}, {"host", ""}, {"nameMax", 15}, {"dirty", false}, {"conn", nullptr}};
        if (name == "Echo") return args;
        if (name == "Fail") return zb::fail(args.at(0).get<std::string>());
        // Unlike "Fail", which returns its error in the Result, this leaves call() as an
        // exception, so both error paths can be tested.
        if (name == "Throw") throw std::runtime_error("thrown on purpose");
        if (name == "Wait") {
            std::this_thread::sleep_for(std::chrono::milliseconds(args.at(0).get<int>()));
            // The arguments [50, "x"] give "x" after 50 ms; [50] alone gives "waited".
            return args.size() > 1 ? args[1] : json("waited");
        }
        if (name == "EmitFromWorker") {
            // From a thread the shell knows nothing of, as the SSH client's.
            int n = args.at(1).get<int>();
            std::string event = args.at(0).get<std::string>();
            // Joined at once, so every emit has returned before the call answers, and the captured
            // this stays valid. With n = 3 the events carry i = 0, 1, 2; with n = 0 there are
            // none.
            std::thread([this, n, event] {
                for (int i = 0; i < n; ++i) host_->emit(event, {{"i", i}});
            }).join();
            return json(n);
        }
        if (name == "ChooseFiles") {
            auto files = host_->chooseFiles("Add WAV files", {"WAV files", {"*.wav", "*.WAV", "*.wave"}});
            if (!files) return zb::fail(files.error());
            return json(*files);
        }
        if (name == "ChooseFolder") {
            auto folder = host_->chooseFolder("Choose the plugin folder", args.at(0).get<std::string>());
            if (!folder) return zb::fail(folder.error());
            return json(*folder);
        }
        if (name == "Ask") return json(host_->ask(args.at(0).get<std::string>()));
        if (name == "SetCloseQuestion") {
            std::lock_guard lock(mu_);
            closeQuestion_ = args.at(0).get<std::string>();
            return json(nullptr);
        }
        return zb::fail("no operation " + std::string(name));
    }

    std::string closeQuestion() override {
        // The copy is made under the lock, so a "SetCloseQuestion" on another thread can't change
        // the string halfway through.
        std::lock_guard lock(mu_);
        return closeQuestion_;
    }

private:
    zb::shellHost* host_ = nullptr;
    std::mutex mu_;
    std::string closeQuestion_;
};

}  // namespace

int main() {
    standIn service;
    zb::testDialogs answers;
    zb::windowOptions options = zb::programWindow();
    options.automation = true;
    options.automationName = "zolt-borva-wm";
    // Only the address is stored, so answers has to outlive runWindow().
    if (answers.named()) options.answers = &answers;
    if (auto shown = zb::runWindow(service, options); !shown) {
        std::cerr << shown.error().message << '\n';
        return 1;
    }
    return 0;
}
