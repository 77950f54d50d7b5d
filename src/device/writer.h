// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Makes the plugin's user slots match the library: every slot's WAV file,
// picture strip and name buttons (or the plugin's empty images), then the
// names list, the ids list and a fresh stamp. Files whose bytes are already
// in place are left untouched; bad paths in the spec refuse the write before
// its first file.
#include <string>

#include "common/reporters.h"
#include "common/result.h"
#include "device/slot_spec.h"
#include "device/target.h"
#include "device/target_opening.h"
#include "library/library.h"

namespace zb {

// Writes all 30 slots and returns how many held a wavetable. Rendering runs
// ahead of the writes on renderThreads threads (0: all on this thread);
// files and reports keep their order whatever the count.
Result<int> writeAll(library& lib, target& t, const lineReporter& line, const progressReporter& progress,
                     unsigned renderThreads);

// As above with one rendering thread per core.
Result<int> writeAll(library& lib, target& t, const lineReporter& line, const progressReporter& progress);

// As above, to a target still being opened: the first slots render
// meanwhile, with the plugin's built-in slot description, and are kept when
// the target's own is the same.
Result<int> writeAll(library& lib, targetOpening& opening, const lineReporter& line,
                     const progressReporter& progress, unsigned renderThreads);
Result<int> writeAll(library& lib, targetOpening& opening, const lineReporter& line,
                     const progressReporter& progress);

// The closing message for n wavetables written to folder.
std::string doneText(int n, const std::string& folder, bool usb);

}  // namespace zb
