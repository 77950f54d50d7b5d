#include <fmt/format.h>

#include "cli/console.h"
#include "device/folder_target.h"
#include "device/reader.h"
#include "device/writer.h"
#include "platform/interrupt.h"

namespace zb {

int cmdRead(const console& c, const std::vector<std::string>& args) {
    folderTarget t(args[0]);
    auto spec = readSpec(t);
    if (!spec) return c.failWith(spec.error());
    auto tables = readDevice(t, *spec, c.slots("reading"));
    if (!tables) return c.failWith(tables.error());
    // The library changes whole or not at all, so only before it starts.
    if (auto st = stopIfInterrupted(); !st) return c.failWith(st.error());
    Status changed;
    {
        exitHold hold;  // its tables and lists change together
        changed = c.lib->fromDevice(*tables);
    }
    if (!changed) return c.failWith(changed.error());
    for (const auto& d : *tables)
        c.line()(fmt::format("USER {} slot {}: {} ({} frames)", d.List + 1, d.Slot + 1, d.Name, d.Table.Frames.size()));
    c.line()(fmt::format("{} wavetables read", tables->size()));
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
