// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What stands in for the person at the window's dialogs. The shell asks it
// on the main thread, one dialog at a time; only the test build has one.
#include <optional>

#include "common/json.h"

namespace zb {

class dialogAnswers {
public:
    virtual ~dialogAnswers() = default;
    // The answer to the next dialog or question, in the order they open:
    // {"files": [...]}, {"folder": "..."}, {"answer": true|false},
    // {"cancel": true} or {"error": "text"}. None: answered as cancelled.
    virtual std::optional<json> next() = 0;
    // Told of every dialog and question as it opens, e.g.
    // {"question": "..."} or {"files": "title"}.
    virtual void opened(const json& what) = 0;
};

}  // namespace zb
