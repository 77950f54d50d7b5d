#include <fmt/format.h>

#include "cli/console.h"
#include "device/folder_target.h"
#include "device/reader.h"

namespace zb {

int cmdRead(const console& c, const std::vector<std::string>& args) {
    folderTarget t(args[0]);
    auto spec = readSpec(t);
    if (!spec) return c.failWith(spec.error());
    auto tables = readDevice(t, *spec);
    if (!tables) return c.failWith(tables.error());
    if (auto st = c.lib.fromDevice(*tables); !st) return c.failWith(st.error());
    for (const auto& d : *tables)
        c.out << fmt::format("USER {} slot {}: {} ({} frames)\n", d.List + 1, d.Slot + 1, d.Name, d.Table.Frames.size());
    c.out << fmt::format("{} wavetables read\n", tables->size()) << std::flush;
    return 0;
}

// Not built yet: say so plainly rather than pretend.
int cmdWrite(const console& c, const std::vector<std::string>&) { return c.failWith(Error{"this build can't do that yet"}); }

}  // namespace zb
