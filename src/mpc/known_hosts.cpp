// SPDX-License-Identifier: GPL-3.0-or-later
#include "mpc/known_hosts.h"

#include <string>
#include <vector>

#include "platform/files.h"

namespace zb {

namespace fs = std::filesystem;

namespace {

// Edits the known_hosts file as bytes in memory: adding and forgetting both read the whole file,
// build the new content and end in this one writer. Forgetting goes through the file line by line,
// and cutName decides whether a line stays as it is, loses one name or goes.
Status save(const fs::path& knownHosts, const Bytes& content) {
    std::error_code ec;
    fs::create_directories(knownHosts.parent_path(), ec);
    if (auto st = replaceFile(knownHosts, content); !st) return fail(st.error());
    return {};
}

bool isBlank(char ch) { return ch == ' ' || ch == '\t'; }

// The line without its names, when `name` is among them: what stays of the
// name list ("" when it named that host alone) and everything from the
// first blank on. No match: nothing.
struct cut {
    std::string names;
    // Points into the line given to cutName, so the file's bytes must outlive it.
    std::string_view rest;
};

// Compares whole names between commas, by exact case: with name "b", the line "a,b,c key" gives
// names "a,c" and rest " key". When it answers false, out is untouched.
bool cutName(std::string_view line, std::string_view name, cut& out) {
    std::size_t start = 0;
    while (start < line.size() && isBlank(line[start])) ++start;
    if (start == line.size() || line[start] == '#' || line[start] == '@') return false;
    std::size_t end = start;
    while (end < line.size() && !isBlank(line[end]) && line[end] != '\r' && line[end] != '\n') ++end;
    std::string_view list = line.substr(start, end - start);
    bool found = false;
    std::string kept;
    while (true) {
        auto comma = list.find(',');
        std::string_view one = list.substr(0, comma);
        if (one == name) {
            found = true;
        } else {
            if (!kept.empty()) kept += ',';
            kept += one;
        }
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    if (!found) return false;
    // The blanks before the list are kept, so names can be blanks alone when no other host is
    // left.
    out.names = std::string(line.substr(0, start)) + kept;
    out.rest = line.substr(end);
    return true;
}

}  // namespace

Status addKnownHost(const fs::path& knownHosts, std::string_view line) {
    Bytes content;
    if (auto old = readFile(knownHosts)) {
        content = std::move(*old);
        if (!content.empty() && content.back() != '\n') content.push_back('\n');
    }
    content.insert(content.end(), line.begin(), line.end());
    if (!line.ends_with('\n')) content.push_back('\n');
    return save(knownHosts, content);
}

Result<int> forgetKnownHost(const fs::path& knownHosts, std::string_view name) {
    if (pathAbsent(knownHosts)) return 0;
    auto old = readFile(knownHosts);
    if (!old) return fail(old.error());
    const std::string_view all(reinterpret_cast<const char*>(old->data()), old->size());
    Bytes kept;
    kept.reserve(old->size());
    int gone = 0;
    for (std::size_t at = 0; at < all.size();) {
        auto nl = all.find('\n', at);
        // The line end belongs to the line, so copying a line keeps its "\n" or "\r\n"; a last
        // line without one runs to the end of the file.
        std::size_t next = nl == std::string_view::npos ? all.size() : nl + 1;
        std::string_view line = all.substr(at, next - at);
        at = next;
        cut c;
        if (!cutName(line, name, c)) {
            kept.insert(kept.end(), line.begin(), line.end());
            continue;
        }
        ++gone;
        if (c.names.find_first_not_of(" \t") == std::string::npos) continue;
        kept.insert(kept.end(), c.names.begin(), c.names.end());
        kept.insert(kept.end(), c.rest.begin(), c.rest.end());
    }
    // When the name is nowhere in the file, nothing is written.
    if (gone > 0)
        if (auto st = save(knownHosts, kept); !st) return fail(st.error());
    return gone;
}

}  // namespace zb
