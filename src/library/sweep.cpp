// SPDX-License-Identifier: GPL-3.0-or-later
#include <cctype>
#include <charconv>
#include <limits>
#include <set>
#include <string_view>

#include "library/library.h"
#include "library/library_json.h"
#include "platform/files.h"
#include "platform/process.h"

namespace zb {

namespace {

// Writes hold it shared; table files are deleted only under it alone.
constexpr const char* tablesPin = "writing.lock";

void removeQuietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

// The process of a "library.json.<pid>.tmp" file is surely gone: its pid
// names no process at all (a reused pid only keeps the file longer).
bool tempOfGoneProcess(const std::string& name) {
    const std::string head = "library.json.", tail = ".tmp";
    if (name.size() <= head.size() + tail.size() || !name.starts_with(head) || !name.ends_with(tail)) return false;
    std::string_view digits(name.data() + head.size(), name.size() - head.size() - tail.size());
    long long pid = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0 || pid == thisProcessID()) return false;
    if (pid > std::numeric_limits<int>::max()) return true;
    return processEnded(static_cast<long>(pid));
}

// Every run of exactly 16 hex digits in text, lowered: the ids a damaged
// library file may still name, however its JSON broke.
void idsIn(std::string_view text, std::set<std::string>& into) {
    std::size_t run = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i]))) {
            ++run;
            continue;
        }
        if (run == 16) {
            std::string id(text.substr(i - 16, 16));
            for (auto& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            into.insert(std::move(id));
        }
        run = 0;
    }
}

}  // namespace

Result<fileLock> library::pinTables() const { return fileLock::take(dir_ / tablesPin, false); }

void library::sweep() const {
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir_, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (tempOfGoneProcess(it->path().filename().string())) removeQuietly(it->path());

    // A write may be reading any table its snapshot named: leave them all
    // for a later sweep.
    auto pin = fileLock::tryTake(dir_ / tablesPin, true);
    if (!pin || !*pin) return;
    std::set<std::string> keep;
    for (const auto& l : lists_)
        for (const auto& e : l)
            if (e) keep.insert(e->ID);
    // What a kept-aside library file names may be brought back by hand.
    for (auto it = fs::directory_iterator(dir_, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (!it->path().filename().string().starts_with("library.json.damaged-")) continue;
        auto bytes = readFileUpTo(it->path(), libraryJsonMax);
        if (!bytes) return;  // it may name any of them
        idsIn(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), keep);
    }
    if (ec) return;
    for (auto it = fs::directory_iterator(dir_ / "tables", ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const fs::path& p = it->path();
        if (p.extension() == ".wav" && validID(p.stem().string()) && !keep.contains(p.stem().string()))
            removeQuietly(p);
    }
}

}  // namespace zb
