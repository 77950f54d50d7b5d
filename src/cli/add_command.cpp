#include <fmt/format.h>

#include "cli/console.h"
#include "platform/files.h"

namespace zb {

int cmdAdd(const console& c, const std::vector<std::string>& args) {
    // The file is read before the list number is looked at.
    auto bytes = readFile(args[1]);
    if (!bytes) return c.failWith(bytes.error());
    auto e = c.lib.add(wholeNumber(args[0]) - 1, args[1], *bytes);
    if (!e) return c.failWith(e.error());
    c.line()(fmt::format("added {} ({} frames) {}", e->Name, e->Frames, e->Note));
    return 0;
}

}  // namespace zb
