// SPDX-License-Identifier: GPL-3.0-or-later
// The files named when the program started: offered to the page, then
// imported as files dropped from the file manager are.
#include "desktop/app_opened.h"

#include <filesystem>
#include <system_error>

#include "desktop/app.h"
#include "desktop/on_exit.h"
#include "platform/files.h"

namespace zb {

namespace fs = std::filesystem;

// Offers the files the program was started with and, once a list is chosen, adds them to it.
// OpenedFiles sorts them with unreadableWhy and uses nothing up, so it can be asked again.
// AddOpened claims them by setting openedTaken under mu; from then on OpenedFiles answers empty
// and another AddOpened fails.
json toJson(const openedFiles& o) { return json{{"files", o.Files}, {"unreadable", o.Unreadable}}; }

std::string unreadableWhy(const std::string& path) {
    std::error_code ec;
    auto st = fs::status(path, ec);
    // Tested before the general error, or a file in a closed folder would be reported as missing.
    if (ec == std::errc::permission_denied) return "you may not open its folder";
    if (ec || !fs::exists(st)) return "there is no such file";
    if (fs::is_directory(st)) return "it is a folder, not a file";
    if (!fs::is_regular_file(st)) return "it is not a file";
    if (!fileReader::open(path)) return "you may not read it";
    return "";
}

openedFiles App::OpenedFiles() {
    {
        std::lock_guard lock(mu);
        if (openedTaken) return {};
    }
    openedFiles o;
    for (const auto& path : opt_.openedFiles) {
        if (auto why = unreadableWhy(path); !why.empty()) o.Unreadable.push_back(path + ": " + why);
        else o.Files.push_back(path);
    }
    return o;
}

Result<addResult> App::AddOpened(int list) {
    if (list < 0 || list >= listCount) return fail("no such list");
    {
        std::lock_guard lock(mu);
        if (openedTaken) return fail(sentence("the files you opened were added already"));
        // Set under the same lock as the test, so of two calls at once only one imports. Files
        // that then fail are not offered again.
        openedTaken = true;
    }
    ownChange(true);
    onExit own([this] { ownChange(false); });
    addResult r;
    int placed = 0;
    // At the end of the list, as Add puts its files.
    for (const auto& path : opt_.openedFiles) {
        // Checked anew, as a file may have changed since it was offered.
        if (auto why = unreadableWhy(path); !why.empty())
            r.Errors.push_back(fs::path(path).filename().string() + ": " + why);
        else
            importDropped(r, list, slotCount, placed, path, readDropped(path));
    }
    r.Lib = view();
    return r;
}

}  // namespace zb
