// SPDX-License-Identifier: GPL-3.0-or-later
#include <fmt/format.h>

#include "cli/console.h"
#include "platform/process.h"

namespace zb {

namespace {

// Only 1 takes the singular: 0 gives "0 wavetables".
std::string wavetables(int n) { return fmt::format("{} wavetable{}", n, n == 1 ? "" : "s"); }

// "2026-12-16 12:47 UTC": the same for every reader, wherever they are.
std::string savedAt(std::int64_t saved) {
    const std::tm utc = utcTime(static_cast<std::time_t>(saved));
    // The text takes 20 characters and a closing null for a four-digit year, so 32 is enough.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &utc);
    return text;
}

}  // namespace

int cmdSets(const console& c, const std::vector<std::string>&) {
    auto all = c.lib->sets();
    if (!all) return c.failWith(all.error());
    // Two spaces apart: a set's name never holds two in a row.
    for (const auto& s : *all) {
        // A damaged set is still listed, with "-" in the time's place, and doesn't make the
        // command fail.
        if (s.Problem.empty()) c.line()(fmt::format("{}  {}  {}", s.Name, savedAt(s.Saved), wavetables(s.Count)));
        else c.line()(fmt::format("{}  -  damaged ({})", s.Name, s.Problem));
    }
    return 0;
}

int cmdSaveSet(const console& c, const std::vector<std::string>& args) {
    auto s = c.lib->saveSet(args[0]);
    if (!s) return c.failWith(s.error());
    // Reports the name and count that the library returned, not the argument as typed.
    c.line()(fmt::format("saved the set {} ({})", s->Name, wavetables(s->Count)));
    return 0;
}

int cmdLoadSet(const console& c, const std::vector<std::string>& args) {
    auto s = c.lib->loadSet(args[0]);
    if (!s) return c.failWith(s.error());
    c.line()(fmt::format("loaded the set {} ({}): write it to your MPC to use it", s->Name, wavetables(s->Count)));
    return 0;
}

int cmdDeleteSet(const console& c, const std::vector<std::string>& args) {
    // The argument goes through setName first, so a name it refuses never reaches deleteSet, and
    // the message shows the name that was really used.
    auto name = setName(args[0]);
    if (!name) return c.failWith(name.error());
    if (auto st = c.lib->deleteSet(*name); !st) return c.failWith(st.error());
    c.line()(fmt::format("deleted the set {}", *name));
    return 0;
}

}  // namespace zb
