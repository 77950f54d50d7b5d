// SPDX-License-Identifier: GPL-3.0-or-later
#include "install/json_text.h"

#include <nlohmann/json.hpp>

namespace zb {

namespace {

using ojson = nlohmann::ordered_json;

// Folds only ASCII A to Z, whatever the locale; other bytes, such as those of UTF-8 letters, must
// be equal.
bool sameKey(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// An exact match wins over one that differs in case.
std::string textMember(const ojson& obj, std::string_view key) {
    const ojson* found = nullptr;
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        if (it.key() == key) {
            found = &it.value();
            break;
        }
        // Keeps the first case variant while the search goes on: for "version", "VERSION" then
        // "Version" gives the former, but a later "version" replaces it.
        if (!found && sameKey(it.key(), key)) found = &it.value();
    }
    // The choice is made by name alone: {"version": 2, "Version": "1.0"} gives an empty text.
    if (found && found->is_string()) return found->get<std::string>();
    return {};
}

ojson parseObject(std::string_view json) {
    // The last argument turns parse exceptions off, so bad JSON comes back as a discarded value.
    auto v = ojson::parse(json.begin(), json.end(), nullptr, false);
    // An array or scalar must not reach textMember, whose it.key() throws on anything but an
    // object.
    if (v.is_discarded() || !v.is_object()) return ojson::object();
    return v;
}

}  // namespace

versionFile readVersionFile(std::string_view json) {
    auto obj = parseObject(json);
    return versionFile{textMember(obj, "version"), textMember(obj, "arch")};
}

std::string readPluginName(std::string_view json) { return textMember(parseObject(json), "name"); }

}  // namespace zb
