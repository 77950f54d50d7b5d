// SPDX-License-Identifier: GPL-3.0-or-later
// Files and folders reached inside a chosen folder without leaving it: no
// step may be a link or another reparse point, so none leads outside.
#include "platform/files.h"

#include <system_error>

namespace zb {

namespace {

// Walks a relative path one component at a time from a chosen root, and opens a file or lists a
// folder with the path that walk built. Both public functions call beneath() first and pass its
// refusal on. A colon is refused in a name because on Windows it can mark a drive or a named
// stream, as in "C:" or "a.txt:b".
bool plainName(const std::string& n) {
    return !n.empty() && n != "." && n != ".." && n.find_first_of("/\\:") == std::string::npos;
}

// The path of `relative` inside root, each step checked.
Result<std::filesystem::path> beneath(const std::filesystem::path& root, const std::filesystem::path& relative) {
    std::filesystem::path at = root;
    // "a/../b" is refused at "..", though it would end inside. An empty relative path has no steps
    // and gives root itself.
    for (const auto& p : relative) {
        std::string name = p.string();
        if (!plainName(name)) return fail("it leads outside the chosen folder");
        at /= p;
        std::error_code ec;
        auto st = std::filesystem::symlink_status(at, ec);
        if (!ec && st.type() != std::filesystem::file_type::regular &&
            st.type() != std::filesystem::file_type::directory && std::filesystem::exists(st))
            return fail("it is a link, which is not followed");
    }
    return at;
}

}  // namespace

Result<fileReader> fileReader::openBeneath(const std::filesystem::path& root, const std::filesystem::path& relative,
                                           fileMark* mark) {
    auto path = beneath(root, relative);
    if (!path) return fail(path.error());
    auto r = fileReader::open(*path);
    if (!r) return fail(relative.filename().string() + ": " + r.error().message);
    // Filled only after the open succeeded; null when the caller wants no mark.
    if (mark) *mark = markOfFile(*path);
    return r;
}

Result<std::vector<folderItem>> listBeneath(const std::filesystem::path& root, const std::filesystem::path& relative) {
    auto path = beneath(root, relative);
    if (!path) return fail(path.error());
    std::error_code ec;
    std::vector<folderItem> items;
    // increment(ec) reports an error through ec instead of throwing; the check after the loop then
    // drops the partial list.
    for (std::filesystem::directory_iterator it(*path, ec), end; !ec && it != end; it.increment(ec)) {
        auto st = it->symlink_status(ec);
        if (ec) break;
        bool folder = st.type() == std::filesystem::file_type::directory;
        bool regular = st.type() == std::filesystem::file_type::regular;
        // A link to a folder counts as neither kind, so its last field is true.
        items.push_back({it->path().filename().string(), folder, !folder && !regular});
    }
    if (ec) return fail(relative.filename().string() + ": " + ec.message());
    return items;
}

}  // namespace zb
