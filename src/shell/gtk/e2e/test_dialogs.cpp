// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/gtk/e2e/test_dialogs.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace zb {

testDialogs::testDialogs() {
    // An unset variable leaves its path empty, which the other methods read as "no such file".
    if (const char* p = std::getenv("ZOLT_BORVA_WM_TEST_DIALOGS")) answers_ = p;
    if (const char* p = std::getenv("ZOLT_BORVA_WM_TEST_ASKED")) asked_ = p;
}

std::optional<json> testDialogs::next() {
    if (answers_.empty()) return std::nullopt;
    std::ifstream in(answers_);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        // With used_ at 2, the first two non-blank lines are skipped and the third is the answer.
        if (n++ < used_) continue;
        // Counted before parsing, so a malformed line is used up and the next dialog gets the line
        // after it.
        ++used_;
        json a = json::parse(line, nullptr, false);
        if (a.is_discarded() || !a.is_object())
            return json{{"error", "line " + std::to_string(used_) + " of the test dialogs file is not a JSON object"}};
        return a;
    }
    return std::nullopt;
}

void testDialogs::opened(const json& what) {
    if (asked_.empty()) return;
    std::ofstream out(asked_, std::ios::app);
    // Invalid UTF-8 in a title or question is replaced, as dump would otherwise throw.
    out << what.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
}

}  // namespace zb
