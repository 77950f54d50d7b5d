// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The plugin's description of its user slots ("Plugin Skins/user_slots.json"):
// where every slot's files lie and how its pictures and buttons are drawn.
#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"
#include "device/render/render_spec.h"
#include "device/target.h"

namespace zb {

struct slotSpec {
    int Format = 0;
    std::string Plugin;
    int Version = 0;
    int Lists = 0;
    int Slots = 0;
    int NameMax = 0;
    std::string Wav;
    std::string Names;
    std::string UserDir;
    std::string Stamp;
    std::string SkinStamp;
    std::string PicturesDir;
    pictureSpec Picture;
    buttonSpec Button;

    bool operator==(const slotSpec&) const = default;
};

// The built-in user_slots.json text, and its decoding.
extern const char* const defaultSpecText;
slotSpec defaultSpec();

// Decodes a user_slots.json text; "this ZOLT Borva's user_slots.json can't be read" on failure.
Result<slotSpec> decodeSpec(std::string_view json);
Status check(const slotSpec& s);
Result<slotSpec> readSpec(target& t);

// Expands "{list}", "{slot:02d}" and "{slot}" (1-based numbers).
std::string slotPath(const std::string& pattern, int list, int slot);

// The ids list: "ids.txt" beside the names list.
std::string idsPath(const slotSpec& spec);

}  // namespace zb
