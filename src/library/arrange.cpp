// SPDX-License-Identifier: GPL-3.0-or-later
#include <fmt/format.h>

#include <algorithm>

#include "library/device_import.h"
#include "library/library.h"
#include "platform/files.h"

namespace zb {

namespace {

// Changes which table sits in which slot of the lists. remove(), move() and rename() each hand
// update() a function that first has holds() compare the slot's id with the caller's, then edits
// lists_ and sets dirty_. A refusal inside it returns before anything is changed. Emptying a slot
// is followed by compact(), and move() places its table only after that. fromDevice() goes through
// deviceImport instead.
bool validSlot(int list, int slot) { return list >= 0 && list < listCount && slot >= 0 && slot < slotCount; }

// An empty id names whatever the slot holds.
Status holds(const listSet& lists, int list, int slot, const std::string& id) {
    // A slot out of range passes here; move() and rename() refuse it with their own check right
    // after.
    if (id.empty() || !validSlot(list, slot)) return {};
    const auto& cell = lists[static_cast<std::size_t>(list)][static_cast<std::size_t>(slot)];
    if (!cell || cell->ID != id) return fail(movedOn);
    return {};
}

}  // namespace

Status library::remove(int list, int slot, const std::string& id) {
    if (!validSlot(list, slot)) return fail("no such slot");
    // Its table file goes with the sweep after the save, once no write
    // may still read it.
    return update(true, [&]() -> Status {
        if (auto st = holds(lists_, list, slot, id); !st) return st;
        lists_[static_cast<std::size_t>(list)][static_cast<std::size_t>(slot)].reset();
        compact();
        dirty_ = true;
        return {};
    });
}

Status library::move(int fromList, int fromSlot, int toList, int toPos, const std::string& id) {
    return update(true, [&]() -> Status {
        if (auto st = holds(lists_, fromList, fromSlot, id); !st) return st;
        if (!validSlot(fromList, fromSlot) || toList < 0 || toList >= listCount ||
            !lists_[static_cast<std::size_t>(fromList)][static_cast<std::size_t>(fromSlot)])
            return fail("no such wavetable");
        // Only another list needs a free slot: within one list the table leaves its place first.
        if (toList != fromList && count(toList) >= slotCount)
            return fail(fmt::format("USER {} is full (ten wavetables)", toList + 1));

        auto& cell = lists_[static_cast<std::size_t>(fromList)][static_cast<std::size_t>(fromSlot)];
        entry e = std::move(*cell);
        cell.reset();
        compact();

        int n = count(toList);
        int pos = toPos;
        // toPos counts places as they were before the table left. In A B C D, moving B from 1 to 3
        // gives 2 here, so the order becomes A C B D.
        if (toList == fromList && fromSlot < pos) --pos;
        pos = std::clamp(pos, 0, n);
        auto& target = lists_[static_cast<std::size_t>(toList)];
        // Runs from the end down so that no table is overwritten before it has moved up.
        for (int i = n; i > pos; --i)
            target[static_cast<std::size_t>(i)] = std::move(target[static_cast<std::size_t>(i - 1)]);
        target[static_cast<std::size_t>(pos)] = std::move(e);
        dirty_ = true;
        return {};
    });
}

Status library::rename(int list, int slot, const std::string& newName, const std::string& id) {
    return update(true, [&]() -> Status {
        if (auto st = holds(lists_, list, slot, id); !st) return st;
        if (!validSlot(list, slot) || !lists_[static_cast<std::size_t>(list)][static_cast<std::size_t>(slot)])
            return fail("no table there");
        if (newName.find_first_not_of(" \t\n\r\v\f") == std::string::npos) return fail("a wavetable needs a name");
        // cleanName() cuts an extension off, so one is added for it: without ".wav", "Bass 1.5"
        // would end up as "Bass 1".
        lists_[static_cast<std::size_t>(list)][static_cast<std::size_t>(slot)]->Name = cleanName(newName + ".wav");
        dirty_ = true;
        return {};
    });
}

Status library::fromDevice(const std::vector<devTable>& tables) {
    auto in = deviceImport::begin(*this);
    if (!in) return fail(in.error());
    // The first table refused ends the import before finish() is called.
    for (const auto& d : tables)
        if (auto st = in->add(d); !st) return st;
    return in->finish();
}

}  // namespace zb
