// SPDX-License-Identifier: GPL-3.0-or-later
#include <fmt/format.h>

#include "cli/console.h"
#include "device/folder_target.h"
#include "device/reader.h"
#include "device/writer.h"
#include "library/device_import.h"
#include "platform/interrupt.h"

namespace zb {

int cmdRead(const console& c, const std::vector<std::string>& args) {
    folderTarget t(args[0]);
    auto spec = readSpec(t);
    if (!spec) return c.failWith(spec.error());
    // Each table goes to its file as it is read, so one at a time is held.
    auto in = deviceImport::begin(*c.lib);
    if (!in) return c.failWith(in.error());
    std::vector<std::string> lines;
    Status stored;
    auto found = readDeviceEach(
        t, *spec,
        [&](devTable&& d) {
            lines.push_back(fmt::format("USER {} slot {}: {} ({} frames)", d.List + 1, d.Slot + 1, d.Name,
                                        d.Table.Frames.size()));
            return stored = in->add(d);
        },
        c.slots("reading"));
    if (!stored) return c.failWith(stored.error());
    if (!found) return c.failWith(found.error());
    // The library changes whole or not at all, so only before it starts.
    if (auto st = stopIfInterrupted(); !st) return c.failWith(st.error());
    Status changed;
    {
        exitHold hold;  // its tables and lists change together
        changed = in->finish();
    }
    if (!changed) return c.failWith(changed.error());
    for (const auto& l : lines) c.line()(l);
    c.line()(fmt::format("{} wavetables read", *found));
    return 0;
}

int cmdWrite(const console& c, const std::vector<std::string>& args) {
    if (auto w = c.lib->keptAsideWarning(); !w.empty()) return c.failWith(Error{w});
    folderTarget t(args[0]);
    auto n = writeAll(*c.lib, t, c.line(), c.slots("writing"));
    if (!n) return c.failWith(n.error());
    c.line()(doneText(*n, args[0], true));
    return 0;
}

}  // namespace zb
