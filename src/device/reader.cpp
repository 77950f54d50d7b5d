// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/reader.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <optional>
#include <string_view>

#include "device/slot_name.h"
#include "platform/interrupt.h"
#include "wav/wav.h"

namespace zb {

namespace {

// Turns a names list and the WAV files it points to into decoded wavetables. The list is first
// boiled down to one name per slot; then the slots are walked in order, and each file is read,
// decoded and handed to a callback before the next one is opened. The collecting form is the same
// walk with a callback that moves each table into a vector. When the usual names list can't be
// read, the one at this path is tried, and the WAV paths then follow its folder too.
constexpr const char* legacyNames = "User Wavetables/names.txt";

// One "%d" of a formatted scan: blanks, an optional sign, digits.
std::optional<long long> scanInt(std::string_view& s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    long long v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // No digits, or a number too large for a long long, is a failure and not a wrapped value.
    if (ec != std::errc() || end == s.data()) return std::nullopt;
    s.remove_prefix(static_cast<std::size_t>(end - s.data()));
    return negative ? -v : v;
}

// "U%d-%d"; text after the second number is ignored.
std::optional<std::pair<long long, long long>> scanSlotID(std::string_view s) {
    // For "U2-05" the first scan stops at the dash with 2, and the second reads 5; leading zeros
    // don't matter.
    if (!s.starts_with('U')) return std::nullopt;
    s.remove_prefix(1);
    auto list = scanInt(s);
    if (!list || !s.starts_with('-')) return std::nullopt;
    s.remove_prefix(1);
    auto slot = scanInt(s);
    if (!slot) return std::nullopt;
    return std::pair{*list, *slot};
}

}  // namespace

Result<std::vector<devTable>> readDevice(target& t, const slotSpec& spec, const progressReporter& progress) {
    std::vector<devTable> out;
    auto n = readDeviceEach(
        t, spec,
        [&out](devTable&& d) -> Status {
            out.push_back(std::move(d));
            return {};
        },
        progress);
    // A failure drops the tables collected so far, so a caller gets either the whole result or an
    // error.
    if (!n) return fail(n.error());
    return out;
}

Result<int> readDeviceEach(target& t, const slotSpec& spec, const std::function<Status(devTable&&)>& each,
                           const progressReporter& progress) {
    int handed = 0;
    bool legacy = false;
    // A list too long to read is not an empty one: reading it as such would
    // empty the library.
    auto tooLong = [](const Error& e) { return e.message + ": nothing was read"; };
    auto names = t.read(spec.Names);
    if (!names && isTooLarge(names.error())) return fail(tooLong(names.error()));
    if (!names) {
        names = t.read(legacyNames);
        if (!names && isTooLarge(names.error())) return fail(tooLong(names.error()));
        // With neither list readable the folder counts as holding no tables, which is not an
        // error.
        if (!names) return 0;
        legacy = true;
    }

    // One name per slot, the last line's, so whatever the list repeats the
    // slots bound what is kept; each WAV file is then read once.
    std::array<std::optional<std::string_view>, std::size_t(listCount * slotCount)> named;
    std::string_view text(reinterpret_cast<const char*>(names->data()), names->size());
    // A last line without a newline is read too: nl is then the text's size, and at moves one past
    // it, which ends the loop.
    for (std::size_t at = 0; at <= text.size();) {
        std::size_t nl = text.find('\n', at);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(at, nl - at);
        at = nl + 1;

        auto tab = line.find('\t');
        if (tab == std::string_view::npos) continue;
        auto id = scanSlotID(line.substr(0, tab));
        if (!id) continue;
        auto [list, slot] = *id;
        // The scanned numbers may be negative or huge, so they are checked before they become an
        // index.
        if (list < 1 || list > listCount || slot < 1 || slot > slotCount) continue;
        std::string_view name = line.substr(tab + 1);
        while (name.ends_with('\r')) name.remove_suffix(1);
        // The stored views point into the bytes of names, which must stay unchanged until the
        // second loop is done.
        named[std::size_t((list - 1) * slotCount + (slot - 1))] = name;
    }

    for (int k = 0; k < listCount * slotCount; ++k) {
        const auto& name = named[std::size_t(k)];
        if (!name) continue;
        if (auto st = stopIfInterrupted(); !st) return fail(st.error());
        const int l = k / slotCount + 1, s = k % slotCount + 1;
        // The share counts slots, not listed names, and is told before the file is read. Slots
        // without a name are passed over silently, so the last value can stay below 1.
        if (progress) progress(double(k + 1) / double(listCount * slotCount));
        std::string wavName = legacy ? fmt::format("User Wavetables/U{}-{:02d}.wav", l, s) : slotPath(spec.Wav, l, s);
        auto bytes = t.read(wavName, deviceWavMax);
        if (!bytes) continue;
        auto tbl = readWav(*bytes);
        if (!tbl) continue;
        // The file's bytes go before the table is handed on.
        *bytes = Bytes{};
        // The table carries list and slot counted from 0, while the file paths count them from 1.
        if (auto st = each(devTable{l - 1, s - 1, writtenName(*name), std::move(*tbl)}); !st) return fail(st.error());
        ++handed;
    }
    return handed;
}

}  // namespace zb
