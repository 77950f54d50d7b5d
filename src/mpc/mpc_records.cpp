// SPDX-License-Identifier: GPL-3.0-or-later
#include "mpc/mpc_records.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/crypto.h"
#include "common/quote.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/stream_file.h"

namespace zb {

namespace {

// Device, file number, size, then two times of three words each.
constexpr int markWords = 9;

// The first word of a line that tells a folder renames reach.
constexpr std::string_view reachedWord = "reached";
// And one that tells what a tool of the MPC can do.
constexpr std::string_view toolWord = "tool";

// Lower case only: a digest with "A" to "F" counts as none, so load() skips its line and set()
// forgets the path.
bool isHex64(std::string_view s) {
    return s.size() == 64 &&
           std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The mark at the start of a line and where its path starts, or npos.
std::size_t pathStart(std::string_view line) {
    std::size_t at = 0;
    for (int w = 0; w < markWords; ++w) {
        auto sp = line.find(' ', at);
        // An empty word, from a leading space or two in a row, makes the line no mark.
        if (sp == std::string_view::npos || sp == at) return std::string_view::npos;
        at = sp + 1;
    }
    // Only the first nine spaces were counted, so the path may hold spaces of its own.
    return at;
}

}  // namespace

std::string marksCommand(const std::vector<std::string>& paths) {
    // The path is printed last, so one with spaces needs no quoting: marksOf takes all that
    // follows the nine words as the path.
    std::string cmd = "stat -L -c '%d %i %s %y %z %n'";
    for (const auto& p : paths) cmd += " " + shellQuote(p);
    // A missing file only has no line; a stat that can't do this prints none.
    return cmd + " 2>/dev/null";
}

std::map<std::string, std::string> marksOf(const std::string& out, const std::vector<std::string>& asked) {
    std::map<std::string, std::string> marks;
    std::size_t next = 0;
    for (std::size_t at = 0; at < out.size();) {
        const std::size_t nl = out.find('\n', at);
        if (nl == std::string::npos) break;  // cut short
        const std::string_view line(out.data() + at, nl - at);
        at = nl + 1;
        const std::size_t p = pathStart(line);
        if (p == std::string_view::npos) break;
        // stat keeps the order asked, leaving out the missing.
        const std::string_view path = line.substr(p);
        while (next < asked.size() && asked[next] != path) ++next;
        // The path is none of those still awaited, and next has run to the end, so no later line
        // could be matched either.
        if (next == asked.size()) break;
        // p - 1 drops the space before the path. Moving next on lets a path asked twice take its
        // second line too.
        marks[asked[next++]] = std::string(line.substr(0, p - 1));
    }
    return marks;
}

bool fineMark(const std::string& mark) {
    // Both times: "DATE HH:MM:SS.FRACTION ZONE"; whole seconds in both say
    // the file system keeps no finer ones.
    std::size_t found = 0;
    bool fine = false;
    for (std::size_t dot = mark.find('.'); dot != std::string::npos; dot = mark.find('.', dot + 1)) {
        ++found;
        // One digit other than 0 in either time is enough: fractions of .000000000 and .120000000
        // pass, two of .000000000 do not.
        for (std::size_t i = dot + 1; i < mark.size() && mark[i] >= '0' && mark[i] <= '9'; ++i) fine |= mark[i] != '0';
    }
    return found == 2 && fine;
}

// Each folder gives exactly one line, since echo stands in when cd or pwd fails; realPathsOf
// relies on that to pair lines with folders by position. The cd commands share one shell, so a
// relative folder would be looked up from the one before it.
std::string realPathsCommand(const std::vector<std::string>& folders) {
    std::string cmd;
    for (const auto& f : folders) cmd += "{ cd -P -- " + shellQuote(f) + " 2>/dev/null && pwd -P; } || echo\n";
    return cmd + "cd /\n";
}

// For two folders and "/a\n\nrest", the first gets "/a" and used becomes 3; the empty line gives
// the second no entry and moves used to 4, where "rest" starts.
std::map<std::string, std::string> realPathsOf(std::string_view out, const std::vector<std::string>& folders,
                                               std::size_t& used) {
    std::map<std::string, std::string> reals;
    used = 0;
    for (const auto& f : folders) {
        const auto nl = out.find('\n', used);
        if (nl == std::string_view::npos) break;
        if (nl > used) reals[f] = std::string(out.substr(used, nl - used));
        used = nl + 1;
    }
    return reals;
}

// Takes only the first two words of each mark, so size and times don't matter. Marks starting "8
// 12 4096" and "8 40 4096" with the paths /a and /b/c give "8 12 8 40 2:/a 4:/b/c".
std::string folderIds(const std::string& fromMark, const std::string& fromReal, const std::string& toMark,
                      const std::string& toReal) {
    auto ids = [](const std::string& mark) -> std::string {
        const auto first = mark.find(' ');
        const auto second = first == std::string::npos ? first : mark.find(' ', first + 1);
        return second == std::string::npos ? std::string() : mark.substr(0, second);
    };
    const std::string a = ids(fromMark), b = ids(toMark);
    if (a.empty() || b.empty() || fromReal.empty() || toReal.empty()) return {};
    // Sized, so that no two pairs of paths read alike.
    return fmt::format("{} {} {}:{} {}:{}", a, b, fromReal.size(), fromReal, toReal.size(), toReal);
}

mpcRecords::mpcRecords(std::filesystem::path folder, const std::string& key) {
    const Sha256 d = sha256(key.data(), key.size());
    // The first 16 bytes of the hash make 32 hex digits, so the name has a fixed length and a key
    // with slashes can't break the path.
    file_ = folder / ("mpc-" + hexLower(d.data(), 16) + ".txt");
}

void mpcRecords::load() {
    if (loaded_) return;
    // Set before the read, so a file that can't be read is tried once and then counts as holding
    // no records.
    loaded_ = true;
    auto text = readFileUpTo(file_, std::size_t(16) << 20);
    if (!text) return;
    // One line a file: digest, tab, mark, tab, path; or "reached", tab,
    // ids, tab, folder; or "tool", tab, name, tab, what it can do.
    std::string_view rest(reinterpret_cast<const char*>(text->data()), text->size());
    while (!rest.empty()) {
        const auto eol = rest.find('\n');
        if (eol == std::string_view::npos) break;  // cut short: the rest is unknown
        const std::string_view line = rest.substr(0, eol);
        rest.remove_prefix(eol + 1);
        const auto t1 = line.find('\t'), t2 = line.find('\t', t1 == std::string_view::npos ? 0 : t1 + 1);
        if (t1 == std::string_view::npos || t2 == std::string_view::npos) continue;
        const std::string_view digest = line.substr(0, t1), mark = line.substr(t1 + 1, t2 - t1 - 1),
                               path = line.substr(t2 + 1);
        if (digest == reachedWord) {
            if (!mark.empty() && !path.empty()) reached_[std::string(path)] = std::string(mark);
            continue;
        }
        if (digest == toolWord) {
            // In a tool line the name stands second, so here mark is the key and path the value;
            // in the other two kinds path is the key.
            if (!mark.empty() && !path.empty()) tools_[std::string(mark)] = std::string(path);
            continue;
        }
        // pathStart wants a space after the ninth word, so one is added. A mark of nine words and
        // 70 characters then gives 71, its size plus one; with a tenth word the answer would be
        // smaller, and the line is skipped.
        if (!isHex64(digest) || pathStart(std::string(mark) + " ") != mark.size() + 1 || path.empty()) continue;
        records_[std::string(path)] = {std::string(mark), std::string(digest)};
    }
}

std::string mpcRecords::digestFor(const std::string& path, const std::string& mark) {
    load();
    auto it = records_.find(path);
    // Fineness is tested here again because load() also takes in marks that aren't fine.
    if (it == records_.end() || it->second.mark != mark || !fineMark(mark)) return {};
    return it->second.digest;
}

void mpcRecords::set(const std::string& path, const std::string& mark, const std::string& digest) {
    load();
    // Tab and line end separate the fields and lines of the saved file. The old record goes too,
    // since it may describe bytes the file no longer holds.
    if (!fineMark(mark) || !isHex64(digest) || path.find_first_of("\t\n") != std::string::npos ||
        mark.find_first_of("\t\n") != std::string::npos) {
        forget(path);
        return;
    }
    auto& r = records_[path];
    // An equal record leaves changed_ alone, so save() has no reason to write.
    if (r.mark == mark && r.digest == digest) return;
    r = {mark, digest};
    changed_ = true;
}

void mpcRecords::forget(const std::string& path) {
    load();
    changed_ |= records_.erase(path) > 0;
}

bool mpcRecords::reachedBefore(const std::string& folder, const std::string& ids) {
    load();
    auto it = reached_.find(folder);
    return !ids.empty() && it != reached_.end() && it->second == ids;
}

void mpcRecords::renamesReach(const std::string& folder, const std::string& ids) {
    load();
    if (ids.empty() || folder.find_first_of("\t\n") != std::string::npos || ids.find_first_of("\t\n") != std::string::npos)
        return;
    auto& r = reached_[folder];
    // A folder not noted before starts as "", which differs from ids as these aren't empty here,
    // so it counts as a change.
    changed_ |= r != ids;
    r = ids;
}

std::string mpcRecords::tool(const std::string& name) {
    load();
    auto it = tools_.find(name);
    return it == tools_.end() ? std::string() : it->second;
}

void mpcRecords::setTool(const std::string& name, const std::string& what) {
    load();
    if (name.empty() || what.empty() || (name + what).find_first_of("\t\n") != std::string::npos) return;
    auto& t = tools_[name];
    changed_ |= t != what;
    t = what;
}

void mpcRecords::forgetTools() {
    load();
    changed_ |= !tools_.empty();
    tools_.clear();
}

bool mpcRecords::any() {
    load();
    // Looks at the digests alone: noted folders and tools don't count.
    return !records_.empty();
}

void mpcRecords::save() {
    if (!changed_) return;
    // Cleared before the write, so after a failed one a later save() writes only once something
    // has changed again.
    changed_ = false;
    std::string text;
    for (const auto& [path, r] : records_) text += r.digest + "\t" + r.mark + "\t" + path + "\n";
    for (const auto& [folder, ids] : reached_) text += std::string(reachedWord) + "\t" + ids + "\t" + folder + "\n";
    for (const auto& [name, what] : tools_) text += std::string(toolWord) + "\t" + name + "\t" + what + "\n";
    // The process id in the temp file's name keeps processes that save at the same time from
    // writing to one temp file.
    if (makeFolders(file_.parent_path()))
        (void)replaceFile(file_, text.data(), text.size(), fmt::format(".{}.tmp", thisProcessID()));
}

}  // namespace zb
