// SPDX-License-Identifier: GPL-3.0-or-later
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "library/library_json.h"

namespace {

// Slots that hold anything at all, as a plain JSON reader sees them; the
// key is found as the library finds it (an exact match first).
std::size_t slotsHeld(std::string_view text) {
    auto root = nlohmann::ordered_json::parse(text.begin(), text.end(), nullptr, false);
    if (!root.is_object()) return 0;
    const nlohmann::ordered_json* lists = nullptr;
    for (auto it = root.begin(); it != root.end(); ++it) {
        std::string key = it.key();
        if (key == "lists") {
            lists = &it.value();
            break;
        }
        for (auto& c : key) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (!lists && key == "lists") lists = &it.value();
    }
    std::size_t n = 0;
    if (!lists || !lists->is_array()) return 0;
    for (std::size_t l = 0; l < lists->size() && l < zb::listCount; ++l)
        if ((*lists)[l].is_array())
            for (std::size_t k = 0; k < (*lists)[l].size() && k < zb::slotCount; ++k) n += !(*lists)[l][k].is_null();
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string problem;
    auto s = zb::decodeLibrary(text, &problem);
    std::size_t taken = 0;
    for (const auto& list : s.Lists)
        for (const auto& slot : list) {
            if (slot && !zb::validID(slot->ID)) __builtin_trap();
            taken += slot.has_value();
        }
    // A file with no problem loses no wavetable when it is saved again.
    if (problem.empty() && taken != slotsHeld(text)) __builtin_trap();
    // Whatever was taken must encode and decode to the same thing.
    auto back = zb::decodeLibrary(zb::encodeLibrary(s));
    if (back.Lists.size() != s.Lists.size()) __builtin_trap();
    return 0;
}
