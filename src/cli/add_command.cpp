#include <fmt/format.h>

#include "cli/console.h"
#include "platform/files.h"
#include "wav/wav.h"

namespace zb {

int cmdAdd(const console& c, const std::vector<std::string>& args) {
    // The file is opened before the list number is looked at; only the parts
    // of it that the wavetable needs are read.
    auto file = fileReader::open(args[1]);
    if (!file) return c.failWith(file.error());
    auto e = c.lib.add(wholeNumber(args[0]) - 1, args[1], [&] { return readWavFile(*file); });
    if (!e) return c.failWith(e.error());
    c.line()(fmt::format("added {} ({} frames) {}", e->Name, e->Frames, e->Note));
    return 0;
}

}  // namespace zb
