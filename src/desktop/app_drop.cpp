// Files dropped on the page come as bytes, not paths (the web view gives
// none), and are imported exactly as the Add dialog's files are.
#include <fmt/format.h>

#include <filesystem>

#include "desktop/app.h"
#include "desktop/app_text.h"
#include "library/entry.h"

namespace zb {

namespace {

// The most of one file the page hands over; a larger file stays unread.
constexpr std::uint64_t droppedFileLimit = std::uint64_t(64) << 20;

std::optional<std::size_t> slotOf(const librarySnapshot& s, int list, const std::string& id) {
    const auto& slots = s.Lists[static_cast<std::size_t>(list)];
    for (std::size_t i = 0; i < slots.size(); ++i)
        if (slots[i] && slots[i]->ID == id) return i;
    return std::nullopt;
}

}  // namespace

Result<addResult> App::AddDropped(int list, int position, const std::vector<droppedFile>& files) {
    if (position < 0 || position > slotCount) return fail("no such position");
    addResult r;
    int placed = 0;
    for (const auto& f : files) {
        // The name alone: a path in it must not reach the library's naming.
        std::string base = std::filesystem::path(f.Name).filename().string();
        if (f.Size > droppedFileLimit) {
            r.Errors.push_back(fmt::format("{}: too large to import (more than {} MiB)", base, droppedFileLimit >> 20));
            continue;
        }
        auto bytes = f.Data ? unbase64(*f.Data) : std::nullopt;
        if (!bytes) {
            r.Errors.push_back(base + ": the dropped file could not be read");
            continue;
        }
        if (bytes->size() > droppedFileLimit) {
            r.Errors.push_back(fmt::format("{}: too large to import (more than {} MiB)", base, droppedFileLimit >> 20));
            continue;
        }
        auto e = lib_->add(list, base, *bytes);
        if (!e) {
            r.Errors.push_back(base + ": " + e.error().message);
            continue;
        }
        r.Added.push_back(e->Note.empty() ? e->Name : e->Name + " (" + e->Note + ")");
        // Added at the end, then moved into place; a move lost to another
        // edit meanwhile leaves it at the end.
        int want = position + placed++;
        if (auto at = slotOf(lib_->snapshot(), list, e->ID); at && int(*at) > want)
            (void)lib_->move(list, int(*at), list, want);
    }
    r.Lib = view();
    return r;
}

}  // namespace zb
