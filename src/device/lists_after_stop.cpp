// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/lists_after_stop.h"

#include <map>
#include <string_view>

#include "device/slot_name.h"
#include "library/entry.h"

namespace zb {

namespace {

// Merges two pairs of names and ids lists into one: places below done take their lines from the
// fresh lists, the others from the old lists read through the target. Each list is first split
// into a map from a slot's place in write order to its whole line, newline included, so that lines
// can be joined again unchanged. The merge walks the names and looks up each id by the same place,
// which works only because both pairs are checked beforehand to cover the same slots.
constexpr int allSlots = listCount * slotCount;

// The slot's place in write order (0 for U1-01), or -1 for an id that is
// not exactly one the writer writes.
int slotIndex(std::string_view id) {
    // The id is compared with each one slotID makes instead of being parsed, so another spelling
    // of the same numbers gives -1.
    for (int l = 1; l <= listCount; ++l)
        for (int s = 1; s <= slotCount; ++s)
            if (slotID(l, s) == id) return (l - 1) * slotCount + (s - 1);
    return -1;
}

// Each line with its slot's place; nothing when a line is not a slot's or a
// slot comes twice.
std::optional<std::map<int, std::string>> linesBySlot(std::string_view text) {
    std::map<int, std::string> out;
    while (!text.empty()) {
        auto nl = text.find('\n');
        if (nl == std::string_view::npos) return std::nullopt;  // the writer ends every line
        std::string_view line = text.substr(0, nl + 1);
        text.remove_prefix(nl + 1);
        auto tab = line.find('\t');
        if (tab == std::string_view::npos) return std::nullopt;
        int at = slotIndex(line.substr(0, tab));
        // emplace refuses a place already taken, so a repeated slot rejects the whole list instead
        // of letting one of its lines win.
        if (at < 0 || !out.emplace(at, std::string(line)).second) return std::nullopt;
    }
    return out;
}

const Error noLists{"this plugin folder has no lists to go back to"};
const Error untrusted{"this plugin folder's lists don't agree, so there are none to go back to"};

Result<std::map<int, std::string>> readLines(target& t, const std::string& name) {
    auto bytes = t.read(name);
    if (!bytes) return fail(noLists);
    auto lines = linesBySlot(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!lines) return fail(untrusted);
    return std::move(*lines);
}

}  // namespace

Result<slotLists> listsAfterStop(target& t, const slotSpec& spec, const slotLists& fresh, int done) {
    auto oldNames = readLines(t, spec.Names);
    auto oldIds = readLines(t, idsPath(spec));
    if (!oldNames) return fail(oldNames.error());
    if (!oldIds) return fail(untrusted);
    auto newNames = linesBySlot(fresh.names);
    auto newIds = linesBySlot(fresh.ids);
    if (!newNames || !newIds) return fail(untrusted);
    for (const auto& [at, line] : *oldNames)
        if (!oldIds->contains(at)) return fail(untrusted);
    // Equal sizes, with the loop above finding each old name's slot among the old ids, make the
    // two sets of slots the same.
    if (oldIds->size() != oldNames->size() || newIds->size() != newNames->size()) return fail(untrusted);
    for (const auto& [at, line] : *newNames)
        if (!newIds->contains(at)) return fail(untrusted);
    slotLists out;
    for (int at = 0; at < allSlots; ++at) {
        // done counts slots, not lines: with done = 3, places 0 to 2 follow the fresh lists, and
        // an old line there is dropped when the fresh lists have none.
        const auto& names = at < done ? *newNames : *oldNames;
        const auto& ids = at < done ? *newIds : *oldIds;
        if (auto it = names.find(at); it != names.end()) {
            out.names += it->second;
            out.ids += ids.at(at);
        }
    }
    return out;
}

}  // namespace zb
