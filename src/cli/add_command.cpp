// SPDX-License-Identifier: GPL-3.0-or-later
#include <fmt/format.h>

#include "cli/console.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "wav/recording.h"
#include "wav/wav.h"

namespace zb {

int cmdAdd(const console& c, const std::vector<std::string>& args) {
    // The file is opened before the list number is looked at; only the parts
    // of it that the wavetable needs are read.
    auto file = fileReader::open(args[1]);
    // Checked to be 16 to 65536 when the arguments were matched.
    std::size_t frameSize = 0;
    if (auto v = optionValue(args, 2, "--frame-size")) frameSize = std::size_t(wholeNumber(*v));
    const bool recording = optionValue(args, 2, "--recording").has_value();
    if (!file) return c.failWith(file.error());
    if (recording && frameSize)
        return c.failWith(Error{"a recording's frames are its periods, so --frame-size does not go with --recording"});
    // A stop that comes while the file is read adds nothing; one that comes
    // while the library's lock is awaited ends the wait. Once the lock is
    // held the add is done whole and told as done.
    auto e = c.lib->add(wholeNumber(args[0]) - 1, args[1], [&]() -> Result<table> {
        auto t = recording ? tableFromRecordingFile(*file) : readWavetableFile(*file, frameSize);
        if (auto st = stopIfInterrupted(); !st) return fail(st.error());
        return t;
    });
    if (!e) return c.failWith(e.error());
    c.line()(fmt::format("added {} ({} frames) {}", e->Name, e->Frames, e->Note));
    return 0;
}

}  // namespace zb
