// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <array>
#include <optional>
#include <string>

#include "wav/table.h"

namespace zb {

constexpr int listCount = 3;
constexpr int slotCount = 10;
constexpr std::size_t nameMax = 15;

// One wavetable of the library; its samples live in tables/<ID>.wav.
struct entry {
    std::string ID;  // 16 lowercase hex digits
    std::string Name;
    int Frames = 0;
    std::string Note;
    bool operator==(const entry&) const = default;
};

using slotList = std::array<std::optional<entry>, slotCount>;
using listSet = std::array<slotList, listCount>;

// One wavetable read from the plugin folder; List and Slot count from 0.
struct devTable {
    int List = 0;
    int Slot = 0;
    std::string Name;
    table Table;
};

}  // namespace zb
