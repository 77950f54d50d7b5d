// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Test build only. Answers the window's dialogs and questions from the file
// named by ZOLT_BORVA_WM_TEST_DIALOGS: one JSON object per line, the n-th
// non-empty line answering the n-th dialog or question opened ({"files":
// [...]}, {"folder": "..."}, {"answer": true}, {"cancel": true} or
// {"error": "text"}); with no line left, it answers as cancelled. The file
// is read again at each dialog, so a test may add lines as it goes. Every
// dialog and question opened is appended as one JSON line to the file named
// by ZOLT_BORVA_WM_TEST_ASKED, when that is set. With no answers file
// named, the native dialogs show, as in the shipped program.
#include <filesystem>
#include <optional>

#include "shell/gtk/dialog_answers.h"

namespace zb {

class testDialogs : public dialogAnswers {
public:
    // From the environment; either file may be unnamed.
    testDialogs();
    // An answers file is named: the dialogs are to be answered from it.
    bool named() const { return !answers_.empty(); }

    std::optional<json> next() override;
    void opened(const json& what) override;

private:
    std::filesystem::path answers_, asked_;
    int used_ = 0;  // lines answered so far
};

}  // namespace zb
