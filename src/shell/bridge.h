// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one seam between the service and the window shell. The service never
// sees the toolkit; the shell never sees the library. Both sides are
// implemented twice: by App and the GTK shell, and by the tests' hosts.
//
// The page's side of the same seam (injected by the shell before the page's
// own script runs):
//   zbBridge.call(name, ...args) -> Promise: resolves with the operation's
//       JSON result, rejects with an Error whose message is the error's text.
//   zbBridge.on(event, fn): fn(payload) for each event of that name. Events
//       sent before the page subscribed to their name are kept and
//       delivered, in order, at the first subscription to it.
// The window tests drive this through tests/window/harness.py.
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace zb {

struct fileFilter {
    std::string name;                   // "WAV files (*.wav)"
    std::vector<std::string> patterns;  // {"*.wav", "*.WAV", "*.wave"}
};

// What the service asks of the shell. Every member may be called from any
// thread, and several at once.
class shellHost {
public:
    virtual ~shellHost() = default;
    // Delivers one event to the page. Events reach the page in the order of
    // these calls, whatever thread made them; never blocks on the page.
    virtual void emit(std::string_view name, const json& payload) = 0;
    // Several existing files. Blocks the calling thread until answered.
    // Cancelled: an empty list, no error.
    virtual Result<std::vector<std::string>> chooseFiles(const std::string& title,
                                                         const fileFilter& filter) = 0;
    // One folder, starting in `start` (empty: the shell's choice). Blocks the
    // calling thread until answered. Cancelled: an empty text, no error.
    virtual Result<std::string> chooseFolder(const std::string& title, const std::string& start) = 0;
    // A yes/no question in a native box. Blocks until answered.
    virtual bool ask(const std::string& question) = 0;
};

// The text a call's promise is rejected with when the call threw instead of
// answering; the service and the shell both catch at their edge.
inline std::string callFailed(std::string_view name, std::string_view what) {
    std::string text(name);
    text += " failed: ";
    text += what;
    return text;
}

// What the shell asks of the service.
class shellService {
public:
    virtual ~shellService() = default;
    // The start-up hook: the host lives until after the last call returns.
    virtual void started(shellHost& host) = 0;
    // Runs the page's call `name` with its JSON arguments (an array). The
    // shell runs each call on a thread of its own. An error's message is the
    // text the page's promise is rejected with, already in the form the page
    // shows. An unknown name or wrong arguments is an error, never a crash.
    virtual Result<json> call(std::string_view name, const json& args) = 0;
    // Asked when the user closes the window: the question to ask first, or
    // empty to close at once.
    virtual std::string closeQuestion() = 0;
    // Once the window is gone, before the process ends: stops what still
    // runs the safe way and returns when it has stopped.
    virtual void closing() {}
    // Files dropped on the window by the desktop (local paths, in the order
    // dropped): a one-use token the page hands back to import them, so the
    // page never names a path itself. Empty: drops are not taken.
    virtual std::string dropped(std::vector<std::string> paths) {
        (void)paths;
        return {};
    }
};

}  // namespace zb
