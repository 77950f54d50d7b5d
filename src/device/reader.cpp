#include "device/reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>

#include "device/slot_name.h"
#include "platform/interrupt.h"
#include "wav/wav.h"

namespace zb {

namespace {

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
    if (ec != std::errc() || end == s.data()) return std::nullopt;
    s.remove_prefix(static_cast<std::size_t>(end - s.data()));
    return negative ? -v : v;
}

// "U%d-%d"; text after the second number is ignored.
std::optional<std::pair<long long, long long>> scanSlotID(std::string_view s) {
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
    bool legacy = false;
    auto names = t.read(spec.Names);
    if (!names) {
        names = t.read(legacyNames);
        if (!names) return out;
        legacy = true;
    }

    std::string_view text(reinterpret_cast<const char*>(names->data()), names->size());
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
        if (list < 1 || list > listCount || slot < 1 || slot > slotCount) continue;
        std::string_view name = line.substr(tab + 1);
        while (name.ends_with('\r')) name.remove_suffix(1);

        if (auto st = stopIfInterrupted(); !st) return fail(st.error());
        const int l = static_cast<int>(list), s = static_cast<int>(slot);
        if (progress) progress(double((l - 1) * slotCount + s) / double(listCount * slotCount));
        std::string wavName = legacy ? fmt::format("User Wavetables/U{}-{:02d}.wav", l, s) : slotPath(spec.Wav, l, s);
        auto bytes = t.read(wavName, deviceWavMax);
        if (!bytes) continue;
        auto tbl = readWav(*bytes);
        if (!tbl) continue;
        out.push_back(devTable{l - 1, s - 1, writtenName(name), std::move(*tbl)});
    }
    std::stable_sort(out.begin(), out.end(), [](const devTable& a, const devTable& b) {
        return a.List * slotCount + a.Slot < b.List * slotCount + b.Slot;
    });
    return out;
}

}  // namespace zb
