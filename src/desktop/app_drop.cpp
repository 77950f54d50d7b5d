// SPDX-License-Identifier: GPL-3.0-or-later
// Files dropped on the window are imported exactly as the Add dialog's files
// are. The page hands them over as bytes when the web view gives it the
// files; a drop from the file manager reaches the shell instead, which hands
// the service the paths and the page only a token for them.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "common/crypto.h"
#include "desktop/app.h"
#include "desktop/app_text.h"
#include "desktop/on_exit.h"
#include "library/entry.h"
#include "platform/files.h"

namespace zb {

namespace {

// Drops kept for the page to claim; an older one is forgotten.
constexpr std::size_t keptDrops = 8;

std::string tooLarge() { return fmt::format("too large to import (more than {} MiB)", droppedFileLimit >> 20); }

std::optional<std::size_t> slotOf(const librarySnapshot& s, int list, const std::string& id) {
    const auto& slots = s.Lists[static_cast<std::size_t>(list)];
    for (std::size_t i = 0; i < slots.size(); ++i)
        if (slots[i] && slots[i]->ID == id) return i;
    return std::nullopt;
}

}  // namespace

Result<Bytes> readDropped(const std::string& path) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (!ec && size > droppedFileLimit) return fail(tooLarge());
    auto bytes = readFile(path);
    if (bytes && bytes->size() > droppedFileLimit) return fail(tooLarge());
    return bytes;
}

void App::importDropped(addResult& r, int list, int position, int& placed, const std::string& nameOrPath,
                        Result<Bytes> bytes) {
    std::string base = std::filesystem::path(nameOrPath).filename().string();
    if (!bytes) {
        r.Errors.push_back(base + ": " + bytes.error().message);
        return;
    }
    auto e = lib_->add(list, nameOrPath, *bytes);
    if (!e) {
        r.Errors.push_back(base + ": " + e.error().message);
        return;
    }
    r.Added.push_back(e->Note.empty() ? e->Name : e->Name + " (" + e->Note + ")");
    // Added at the end, then moved into place; a move lost to another
    // edit meanwhile leaves it at the end.
    int want = position + placed++;
    if (auto at = slotOf(lib_->snapshot(), list, e->ID); at && int(*at) > want)
        (void)lib_->move(list, int(*at), list, want, e->ID);
}

Result<addResult> App::AddDropped(int list, int position, const std::vector<droppedFile>& files) {
    if (position < 0 || position > slotCount) return fail("no such position");
    ownChange(true);
    onExit own([this] { ownChange(false); });
    addResult r;
    int placed = 0;
    for (const auto& f : files) {
        // The name alone: a path in it must not reach the library's naming.
        std::string base = std::filesystem::path(f.Name).filename().string();
        if (f.Size > droppedFileLimit) {
            r.Errors.push_back(base + ": " + tooLarge());
            continue;
        }
        auto bytes = f.Data ? unbase64(*f.Data) : std::nullopt;
        if (!bytes) {
            r.Errors.push_back(base + ": the dropped file could not be read");
            continue;
        }
        if (bytes->size() > droppedFileLimit) {
            r.Errors.push_back(base + ": " + tooLarge());
            continue;
        }
        importDropped(r, list, position, placed, base, std::move(*bytes));
    }
    r.Lib = view();
    return r;
}

std::string App::dropped(std::vector<std::string> paths) {
    std::array<std::uint8_t, 16> raw{};
    if (!secureRandom(raw.data(), raw.size())) return {};
    std::string token = hexLower(raw.data(), raw.size());
    std::lock_guard lock(mu);
    drops.emplace_back(token, std::move(paths));
    while (drops.size() > keptDrops) drops.pop_front();
    return token;
}

Result<addResult> App::AddDroppedFiles(int list, int position, const std::string& token) {
    if (position < 0 || position > slotCount) return fail("no such position");
    std::vector<std::string> paths;
    {
        std::lock_guard lock(mu);
        auto it = std::find_if(drops.begin(), drops.end(), [&](const auto& d) { return d.first == token; });
        if (token.empty() || it == drops.end())
            return fail(sentence("the dropped files are no longer at hand: drop them again"));
        paths = std::move(it->second);
        drops.erase(it);
    }
    ownChange(true);
    onExit own([this] { ownChange(false); });
    addResult r;
    int placed = 0;
    for (const auto& path : paths) importDropped(r, list, position, placed, path, readDropped(path));
    r.Lib = view();
    return r;
}

}  // namespace zb
