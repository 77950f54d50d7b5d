// SPDX-License-Identifier: GPL-3.0-or-later
#include "mpc/batch_output.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "common/quote.h"

namespace zb {

namespace {

// Builds one shell command and parses the text that it, sha256sum and unzip print. The parsers
// walk the output once from the front, keeping a position that moves on only past text that was
// recognised. Digests and file contents are matched against the paths the caller asked for, so
// names with blanks need no guessing. filesCommand and filesOf belong together: a change to the
// printed form in one must be made in the other.
bool isHex(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// How GNU's sha256sum writes a name on its line.
std::string gnuName(const std::string& p) {
    std::string e;
    for (char c : p) {
        if (c == '\\') e += "\\\\";
        else if (c == '\n') e += "\\n";
        else if (c == '\r') e += "\\r";
        else e += c;
    }
    return e;
}

}  // namespace

std::vector<std::string> digestsOf(const std::string& out, const std::vector<std::string>& asked) {
    std::vector<std::string> found(asked.size());
    std::size_t at = 0;
    auto lineAt = [&](std::size_t from, const std::string& p) {
        // Needs from to be at most out.size(), or the subtraction wraps. It holds because at only
        // moves past bytes found here, and the call with at + 1 first checks at < out.size().
        if (out.size() - from < 64 + 2 + p.size() + 1) return false;
        return out.compare(from + 64, 2, "  ") == 0 && out.compare(from + 66, p.size(), p) == 0 &&
               out[from + 66 + p.size()] == '\n' && isHex(std::string_view(out).substr(from, 64));
    };
    for (std::size_t i = 0; i < asked.size(); ++i) {
        const std::string& p = asked[i];
        if (lineAt(at, p)) {
            found[i] = out.substr(at, 64);
            at += 67 + p.size();
            continue;
        }
        // Reached when the plain form didn't match. If this one fails too, at stays put, so the
        // next path is tried on the same line: that is how a missing file is passed over.
        std::string e = gnuName(p);
        if (e != p && at < out.size() && out[at] == '\\' && lineAt(at + 1, e)) {
            found[i] = out.substr(at + 1, 64);
            // 68 is the leading backslash, 64 digits, two blanks and the line feed.
            at += 68 + e.size();
        }
    }
    return found;
}

std::string lastUnpacked(std::string_view out, const std::string& folder) {
    std::string last;
    for (std::size_t at = 0; at < out.size();) {
        // Without a final line feed the rest of the output is the line, so a name printed just
        // before unzip stopped still counts.
        std::size_t nl = std::min(out.find('\n', at), out.size());
        std::string_view line = out.substr(at, nl - at);
        while (line.starts_with(' ')) line.remove_prefix(1);
        for (std::string_view w : {"inflating: ", "extracting: "})
            if (line.starts_with(w)) last = std::string(line.substr(w.size()));
        if (const std::string x = folder + "/"; last.starts_with(x)) last.erase(0, x.size());
        while (last.ends_with(' ')) last.pop_back();
        at = nl + 1;
    }
    return last;
}

std::string filesCommand(const std::vector<std::string>& paths) {
    std::string cmd = "set --; for f in";
    for (const auto& path : paths) cmd += " " + shellQuote(path);
    // With no regular file only the blank line is printed, which filesOf reads as whole with
    // nothing found. If stat fails, neither the blank line nor any contents follow.
    return cmd + "; do [ -f \"$f\" ] && set -- \"$@\" \"$f\"; done; [ $# -eq 0 ] || stat -L -c '%s %n' \"$@\" && echo && "
                 "{ [ $# -eq 0 ] || cat \"$@\"; }";
}

// For "3 a", "2 b", a blank line and "abcde", the blank line is at 8 and the contents start at 9:
// a gets "abc", b gets "de" and used is 14. The views point into out, which must outlive them.
filesPrinted filesOf(std::string_view out, const std::vector<std::string>& paths) {
    filesPrinted got;
    got.files.resize(paths.size());
    std::size_t at = 0, total = 0;
    std::vector<std::pair<std::size_t, std::size_t>> sized;  // path, size
    while (at < out.size() && out[at] != '\n') {
        const auto nl = out.find('\n', at);
        const auto sp = out.find(' ', at);
        if (nl == std::string_view::npos || sp == std::string_view::npos || sp > nl) return {};
        std::size_t size = 0;
        auto [end, ec] = std::from_chars(out.data() + at, out.data() + sp, size);
        auto k = std::find(paths.begin(), paths.end(), out.substr(sp + 1, nl - sp - 1));
        if (ec != std::errc() || end != out.data() + sp || k == paths.end()) return {};
        sized.push_back({std::size_t(k - paths.begin()), size});
        total += size;
        at = nl + 1;
    }
    // Bytes beyond the total are allowed; used tells the caller where they begin.
    if (at >= out.size() || out.size() - at - 1 < total) return {};
    std::size_t from = at + 1;
    for (const auto& [k, size] : sized) {
        got.files[k] = out.substr(from, size);
        from += size;
    }
    got.whole = true;
    got.used = from;
    return got;
}

}  // namespace zb
