// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/library_json.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace zb {

using ojson = nlohmann::ordered_json;

namespace {

// Only ASCII letters are changed, whatever the locale, so the bytes of longer UTF-8 characters
// pass through as they are.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameKey(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// Keys match without regard to case; an exact match wins.
const ojson* member(const ojson& obj, std::string_view key) {
    // An inexact match is only remembered while the search goes on: with "Name" before "name",
    // asking for "name" gives the second. Among inexact matches the first wins. The pointer leads
    // into obj and is good only while obj lives unchanged.
    const ojson* found = nullptr;
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        if (it.key() == key) return &it.value();
        if (!found && sameKey(it.key(), key)) found = &it.value();
    }
    return found;
}

std::string trimSpace(std::string s) {
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    std::size_t b = 0, e = s.size();
    while (b < e && isSpace(s[b])) ++b;
    while (e > b && isSpace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// whole is cleared when something present was not taken.
std::optional<entry> decodeEntry(const ojson& v, bool& whole) {
    if (!v.is_object()) {
        whole = false;
        return std::nullopt;
    }
    entry e;
    // A missing key changes neither the text nor whole, which is why the required name and frames
    // are checked separately below. A value of the wrong type clears whole and leaves the text
    // empty.
    auto text = [&](const char* key, std::string& into) {
        if (auto m = member(v, key)) {
            if (m->is_string()) into = m->get<std::string>();
            else whole = false;
        }
    };
    text("id", e.ID);
    if (!validID(e.ID)) {
        whole = false;
        return std::nullopt;
    }
    // Every entry this program saves has both; one without lost its own.
    if (!member(v, "name") || !member(v, "frames")) whole = false;
    text("name", e.Name);
    if (auto m = member(v, "frames")) {
        // Anything but an integer, such as 12.5 or a string, becomes -1 and fails the range check.
        // The entry is then kept with 0 frames and reported as damaged.
        std::int64_t f = m->is_number_integer() ? m->get<std::int64_t>() : -1;
        if (f >= 0 && f <= frameLimit) e.Frames = static_cast<int>(f);
        else whole = false;
    }
    text("note", e.Note);
    // firstChars returns a prefix, so a shorter byte length means the name was cut. Only then is
    // it trimmed, since the cut may fall after a space: 14 letters, a space and more text end up
    // as the 14 letters.
    if (firstChars(e.Name, nameMax).size() < e.Name.size()) e.Name = trimSpace(firstChars(e.Name, nameMax));
    return e;
}

}  // namespace

// With only these characters allowed, an id can't bring a dot or a slash into the path that
// tablePath builds from it.
bool validID(std::string_view id) {
    if (id.size() != 16) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string firstChars(std::string_view s, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t count = 0; i < s.size() && count < n; ++count) {
        auto c = static_cast<unsigned char>(s[i]);
        // The top bits of the first byte give the length: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4
        // is 14, so three; 0xF0 >> 3 is 30, so four. A stray continuation byte counts as one.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        // A sequence cut off by the end of the text is not ok, which also keeps the loop below
        // from reading past the end. Its first byte is then taken alone.
        bool ok = i + len <= s.size();
        for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        i += ok ? len : 1;
    }
    return std::string(s.substr(0, i));
}

std::string encodeLibrary(const librarySnapshot& s) {
    ojson root = ojson::object();
    ojson lists = ojson::array();
    for (const auto& list : s.Lists) {
        ojson slots = ojson::array();
        for (const auto& slot : list) {
            if (!slot) {
                // An empty slot is written as null to hold its place, because an entry's index in
                // the array is its slot number.
                slots.push_back(nullptr);
                continue;
            }
            ojson e = ojson::object();
            e["id"] = slot->ID;
            e["name"] = slot->Name;
            e["frames"] = slot->Frames;
            if (!slot->Note.empty()) e["note"] = slot->Note;
            slots.push_back(std::move(e));
        }
        lists.push_back(std::move(slots));
    }
    root["lists"] = std::move(lists);
    if (!s.USB.empty()) root["usb"] = s.USB;
    if (!s.Host.empty()) root["host"] = s.Host;
    if (s.Dirty) root["dirty"] = true;
    // Names read from a device may hold invalid UTF-8; replace, never throw.
    return root.dump(1, ' ', false, ojson::error_handler_t::replace) + "\n";
}

librarySnapshot decodeLibrary(std::string_view text, std::string* problem) {
    librarySnapshot s;
    std::string first;
    auto note = [&first](std::string what) {
        if (first.empty()) first = std::move(what);
    };
    // With exceptions turned off, bad JSON gives a discarded value. That is not an object, so the
    // block below is skipped and the snapshot stays as it was created.
    ojson root = ojson::parse(text.begin(), text.end(), nullptr, false);
    if (root.is_discarded()) note("it is not valid JSON");
    else if (!root.is_object()) note("it is not a JSON object");
    if (root.is_object()) {
        // Every library this program saves holds its lists: a file without
        // them (a misspelt key) lost them, and saving over it would lose
        // them for good; so would saving over lists past the third.
        auto lists = member(root, "lists");
        auto allNull = [](const ojson& v) {
            return std::all_of(v.begin(), v.end(), [](const ojson& x) { return x.is_null(); });
        };
        if (!lists) note("it has no \"lists\"");
        else if (!lists->is_array()) note("its \"lists\" is not a list");
        else
            for (std::size_t l = listCount; l < lists->size(); ++l)
                if (!(*lists)[l].is_array() || !allNull((*lists)[l])) {
                    note(fmt::format("it holds more than {} lists", listCount));
                    break;
                }
        if (lists && lists->is_array()) {
            for (std::size_t l = 0; l < lists->size() && l < listCount; ++l) {
                const ojson& list = (*lists)[l];
                if (!list.is_array()) {
                    note(fmt::format("its USER {} is not a list", l + 1));
                    continue;
                }
                for (std::size_t k = 0; k < list.size(); ++k) {
                    if (list[k].is_null()) continue;
                    // Nulls were skipped above, so extra nulls after the tenth slot are accepted.
                    // The first real value there ends the loop, which keeps k inside the slot
                    // array.
                    if (k >= slotCount) {
                        note(fmt::format("its USER {} holds more than {} wavetables", l + 1, slotCount));
                        break;
                    }
                    bool whole = true;
                    // A slot that can't be decoded stays empty and the loop goes on, so one bad
                    // entry doesn't cost the others.
                    s.Lists[l][k] = decodeEntry(list[k], whole);
                    if (!whole) note(fmt::format("its USER {} slot {} is damaged", l + 1, k + 1));
                }
            }
        }
        auto take = [&](const char* key, auto is, auto& into) {
            if (auto m = member(root, key)) {
                // is points to one of the type tests of ojson, and the type of into picks the
                // conversion. A value that fails the test is noted and into is left as it was.
                if ((m->*is)()) m->get_to(into);
                else note(fmt::format("its \"{}\" has the wrong type", key));
            }
        };
        take("usb", &ojson::is_string, s.USB);
        take("host", &ojson::is_string, s.Host);
        take("dirty", &ojson::is_boolean, s.Dirty);
    }
    // Assigned even when nothing was wrong, so text left in the caller's string from before can't
    // pass for a problem.
    if (problem) *problem = std::move(first);
    return s;
}

}  // namespace zb
