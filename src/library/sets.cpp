// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/sets.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ctime>
#include <limits>

#include "library/library.h"
#include "library/library_json.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/stream_file.h"
#include "wav/wav.h"

namespace zb {

namespace {

using ojson = nlohmann::ordered_json;

// The largest table file: 256 frames of 2048 floats and its header.
constexpr std::size_t tableLimit = 44 + std::size_t(frameLimit) * frameLen * 4;

constexpr const char* setsFolder = "sets";
constexpr const char* described = "set.json";

// The length of the UTF-8 character at s[i] and its code, or 0 for a byte
// that starts none (overlong forms and surrogates included).
std::size_t charAt(std::string_view s, std::size_t i, char32_t& c) {
    auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        c = b0;
        return 1;
    }
    // The lead byte's top bits give the length: 110 means 2, 1110 means 3 and 11110 means 4. For
    // 0xE2, 0xE2 >> 4 is 14, so 3. A stray continuation byte (10xxxxxx) matches none and gets 0.
    std::size_t len = (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return 0;
    c = len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        c = (c << 6) | (b & 0x3F);
    }
    // Indexed by length: the smallest code that needs that many bytes. The bytes C0 AF decode to
    // 0x2F, below 0x80, so this long spelling of "/" is refused.
    static constexpr char32_t minOf[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < minOf[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return len;
}

std::string trimmedEnd(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// ".<name>.<pid>.<what>": hidden from the listing, and telling the sweep
// whose it is.
fs::path hiddenBeside(const fs::path& root, const std::string& name, const char* what) {
    return root / fmt::format(".{}.{}.{}", name, thisProcessID(), what);
}

// A set half built or half deleted by a process that is surely gone.
bool leftByGoneProcess(const std::string& file) {
    // Both endings are four characters long, which is what the cut below takes off.
    if (!file.starts_with(".") || !(file.ends_with(".tmp") || file.ends_with(".del"))) return false;
    std::string_view rest(file.data(), file.size() - 4);
    // The pid follows the last dot, so a set's name may hold dots itself: ".a.b.123.tmp" gives
    // "123". A dot at 0 means there is no name before the pid, as in ".123.tmp".
    auto dot = rest.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    std::string_view digits = rest.substr(dot + 1);
    long long pid = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0 || pid == thisProcessID()) return false;
    // Checked before the cast below narrows the number: no process can have such a pid.
    if (pid > std::numeric_limits<int>::max()) return true;
    return processEnded(static_cast<long>(pid));
}

// Errors are dropped, and a path that isn't there is no error. What can't be removed under a
// hidden name keeps its pid, so a later sweep can try again.
void removeTree(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
}

// Under the folder lock, so no process is building or deleting what it
// removes.
void sweepSets(const fs::path& root) {
    std::error_code ec;
    // A root that doesn't exist yet sets ec and ends the loop at once; keepSet sweeps before it
    // makes the folder.
    for (auto it = fs::directory_iterator(root, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (leftByGoneProcess(it->path().filename().string())) removeTree(it->path());
}

// The same bytes at `to`: a second name for the file where the file system
// allows, else a copy, flushed.
Status linkOrCopy(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_hard_link(from, to, ec);
    // Whatever the reason the link failed, the copy is tried next, and only its error is reported.
    if (!ec) return {};
    auto bytes = readFileUpTo(from, tableLimit);
    if (!bytes) return fail(bytes.error());
    return writeNewFile(to, bytes->data(), bytes->size());
}

int countOf(const listSet& lists) {
    int n = 0;
    for (const auto& l : lists)
        for (const auto& e : l) n += e.has_value();
    return n;
}

// Goes through the library's own encoder with no USB folder, host or dirty mark, then adds the
// time to the parsed object. Bytes that aren't UTF-8 are replaced in the dump instead of making it
// throw.
std::string encodeSet(const listSet& lists, std::int64_t saved) {
    ojson root = ojson::parse(encodeLibrary(librarySnapshot{lists, {}, {}, false}));
    root["saved"] = saved;
    return root.dump(1, ' ', false, ojson::error_handler_t::replace) + "\n";
}

// The set's lists and when it was kept; problem as decodeLibrary gives it.
setInfo describe(const std::string& name, std::string_view text, listSet* lists) {
    setInfo info{name, 0, 0, {}};
    librarySnapshot s = decodeLibrary(text, &info.Problem);
    info.Count = countOf(s.Lists);
    // Parsed a second time because the snapshot has no field for the time. Parsing without
    // exceptions turns broken text into a value that is no object, so Saved stays 0.
    ojson root = ojson::parse(text.begin(), text.end(), nullptr, false);
    if (root.is_object())
        if (auto it = root.find("saved"); it != root.end() && it->is_number_integer())
            info.Saved = it->get<std::int64_t>();
    if (lists) *lists = std::move(s.Lists);
    return info;
}

Result<std::string> readDescription(const fs::path& folder) {
    auto bytes = readFileUpTo(folder / described, libraryJsonMax);
    if (!bytes) return fail(bytes.error());
    return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

}  // namespace

// Works in two passes: the first drops bytes that aren't UTF-8 and refuses forbidden characters,
// the second joins the words with single spaces, so "  My   set " becomes "My set".
Result<std::string> setName(const std::string& typed) {
    std::string kept;
    for (std::size_t i = 0; i < typed.size();) {
        char32_t c = 0;
        std::size_t len = charAt(typed, i, c);
        if (len == 0) {
            ++i;
            continue;
        }
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return fail("a set's name can't hold control characters");
        // Only ASCII codes may reach strchr, which compares a single char: U+012F would otherwise
        // match "/" by its low byte 0x2F. Zero, which would match the string's end, was refused
        // above as a control character.
        if (c < 0x80 && std::strchr("/\\:*?\"<>|", static_cast<int>(c)))
            return fail("a set's name can't hold / \\ : * ? \" < > or |");
        kept.append(typed, i, len);
        i += len;
    }
    std::string name;
    for (std::size_t i = 0; i < kept.size();) {
        while (i < kept.size() && kept[i] == ' ') ++i;
        std::size_t j = i;
        while (j < kept.size() && kept[j] != ' ') ++j;
        if (j > i) {
            if (!name.empty()) name += ' ';
            name.append(kept, i, j - i);
        }
        i = j;
    }
    if (name.empty()) return fail("a set needs a name");
    // The cut may fall just after a space or a dot, so trimming and the dot check come after it.
    // Refusing a leading dot also keeps set names apart from the hidden folders that sets() skips.
    name = trimmedEnd(firstChars(name, setNameMax));
    if (name.front() == '.' || name.back() == '.') return fail("a set's name can't start or end with a dot");
    return name;
}

// Keeps lists_ as they are in memory; the caller must hold mu_ and the folder lock and have
// refreshed, as saveSet does. With another set, a taken name gets a number instead of an error.
Result<setInfo> library::keepSet(const std::string& name, bool another) {
    const fs::path root = dir_ / setsFolder;
    sweepSets(root);
    if (auto st = makeFolders(root); !st) return fail(st.error());
    std::string chosen = name;
    for (int n = 2; !pathAbsent(root / chosen); ++n) {
        if (!another) return fail("there is already a set named " + name);
        const std::string tail = fmt::format(" {}", n);
        // Cut from the original name each time, so numbers don't pile up: "Bass", "Bass 2", "Bass
        // 3". A name of 40 characters keeps 38 of them before " 2", staying within setNameMax.
        chosen = trimmedEnd(firstChars(name, setNameMax - tail.size())) + tail;
    }
    const fs::path temp = hiddenBeside(root, chosen, "tmp");
    // The sweep passes over folders with this process's own pid, so a leftover under this very
    // name has to go here.
    removeTree(temp);
    bool done = false;
    // Removes the half-built folder on every early return below. It holds references, so it sees
    // done change, and it is declared after both variables so that it is destroyed before them.
    struct dropUnlessDone {
        const fs::path& temp;
        const bool& done;
        ~dropUnlessDone() {
            if (!done) removeTree(temp);
        }
    } drop{temp, done};
    if (auto st = makeFolders(temp / "tables"); !st) return fail(st.error());
    for (const auto& l : lists_)
        for (const auto& e : l) {
            if (!e) continue;
            if (pathAbsent(tablePath(e->ID)))
                return fail("the copy of " + e->Name +
                            " on this computer is missing: read it from your MPC again, or remove it");
            if (auto st = linkOrCopy(tablePath(e->ID), temp / "tables" / (e->ID + ".wav")); !st) return fail(st.error());
        }
    const std::int64_t saved = std::time(nullptr);
    const std::string text = encodeSet(lists_, saved);
    // Flushes the description and the folder that holds the links.
    if (auto st = replaceFile(temp / described, text.data(), text.size()); !st) return fail(st.error());
    // The rename comes last, when the tables and the description are in place, and is what makes
    // the set visible. Only then is done set, so a failed rename still clears the hidden folder.
    if (auto st = movePath(temp, root / chosen); !st) return fail(st.error());
    done = true;
    return setInfo{chosen, saved, countOf(lists_), {}};
}

Result<setInfo> library::saveSet(const std::string& typed) {
    auto name = setName(typed);
    if (!name) return fail(name.error());
    // First mu_, then the folder lock, the same order as in deleteSet; the name is checked before
    // either is taken.
    std::lock_guard lock(mu_);
    auto held = folderLock::take(dir_);
    if (!held) return fail(held.error());
    if (auto st = refresh(true); !st) return fail(st.error());
    return keepSet(*name, false);
}

// The first function given to update makes the change, the second undoes the files if saving
// failed. Both fill or read info and added by reference, so these are declared outside.
Result<setInfo> library::loadSet(const std::string& typed) {
    auto name = setName(typed);
    if (!name) return fail(name.error());
    const fs::path folder = dir_ / setsFolder / *name;
    setInfo info;
    std::vector<fs::path> added;
    auto st = update(
        true,
        [&]() -> Status {
            auto text = readDescription(folder);
            if (!text && pathAbsent(folder)) return fail("there is no set named " + *name);
            if (!text) return fail(text.error());
            listSet lists;
            info = describe(*name, *text, &lists);
            // Refused before any table is linked or lists_ is touched, so a damaged set leaves the
            // library as it was.
            if (!info.Problem.empty()) return fail(fmt::format("the set {} is damaged ({})", *name, info.Problem));
            for (const auto& l : lists)
                for (const auto& e : l) {
                    if (!e) continue;
                    const fs::path from = folder / "tables" / (e->ID + ".wav"), to = tablePath(e->ID);
                    if (pathAbsent(from)) return fail(fmt::format("the set {} lacks its copy of {}", *name, e->Name));
                    // A table file under the same id holds the same table
                    // (ids are never given twice), unless it is a copy that
                    // a killed load cut short and no sweep took yet.
                    if (!pathAbsent(to)) {
                        // Skipped files stay out of added, so the undo can't delete a table the
                        // library already had. One of another size is removed, as a link can't be
                        // made over an existing name.
                        if (markOfFile(to).size == markOfFile(from).size) continue;
                        std::error_code ec;
                        fs::remove(to, ec);
                    }
                    if (auto st = linkOrCopy(from, to); !st) return st;
                    added.push_back(to);
                }
            // The lists are replaced whole, and only after every table they name is in place.
            lists_ = std::move(lists);
            compact();
            dirty_ = true;
            return {};
        },
        [&](bool saved) {
            if (saved) return;
            std::error_code ec;
            // Takes away only the names this load made; the set keeps its own link or copy of each
            // table.
            for (const auto& p : added) fs::remove(p, ec);
        });
    if (!st) return fail(st.error());
    return info;
}

Status library::deleteSet(const std::string& typed) {
    auto name = setName(typed);
    if (!name) return fail(name.error());
    std::lock_guard lock(mu_);
    auto held = folderLock::take(dir_);
    if (!held) return fail(held.error());
    const fs::path root = dir_ / setsFolder;
    sweepSets(root);
    std::error_code ec;
    // symlink_status doesn't follow links, so a symbolic link under this name counts as no set.
    if (!fs::is_directory(fs::symlink_status(root / *name, ec))) return fail("there is no set named " + *name);
    // Out of sight first, so no listing or load sees it half removed.
    const fs::path gone = hiddenBeside(root, *name, "del");
    // A filled folder left here under the same name would make the rename fail, and the sweep
    // leaves this process's own folders alone.
    removeTree(gone);
    if (auto st = movePath(root / *name, gone); !st) return fail(st.error());
    // The set is already gone from the listing, so the call succeeds even if some files stay
    // behind.
    removeTree(gone);
    return {};
}

Result<std::vector<setInfo>> library::sets() const {
    std::vector<setInfo> out;
    const fs::path root = dir_ / setsFolder;
    if (pathAbsent(root)) return out;
    std::error_code ec;
    for (auto it = fs::directory_iterator(root, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Kept apart from ec, so an entry that vanishes or can't be examined is skipped and
        // doesn't end the loop or fail the whole listing.
        std::error_code kind;
        if (name.starts_with(".") || !it->is_directory(kind)) continue;
        auto text = readDescription(it->path());
        // A set whose description can't be read is still listed, with the reason as its Problem.
        if (text) out.push_back(describe(name, *text, nullptr));
        else out.push_back(setInfo{name, 0, 0, text.error().message});
    }
    if (ec) return fail(osError("read", root, ec.value()));
    // The directory gives no fixed order. Names compare by bytes, so "Zoo" comes before "apple".
    std::sort(out.begin(), out.end(), [](const setInfo& a, const setInfo& b) { return a.Name < b.Name; });
    return out;
}

}  // namespace zb
