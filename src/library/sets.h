// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Sets: the three lists kept under a name, to be loaded again later, in
// sets/<name>/ of the library folder: set.json (the lists as library.json
// holds them, and when they were kept) and tables/ (their table files,
// hard-linked where the file system allows, copied otherwise). A set is
// built in a hidden folder beside and renamed into place, and deleted by a
// rename out of the way first, so every process sees a set whole or not at
// all, even one whose saving process was killed. Saving, loading and
// deleting hold the library's folder lock; listing needs none. A table
// file is never written after it was made, so sharing it between the
// library and its sets by a hard link is safe.
#include <cstdint>
#include <string>

#include "common/result.h"

namespace zb {

// The longest name of a set, in characters.
constexpr std::size_t setNameMax = 40;

// One set as the listing shows it.
struct setInfo {
    std::string Name;
    // When it was kept, in seconds since 1970 (UTC).
    std::int64_t Saved = 0;
    // How many wavetables it holds.
    int Count = 0;
    // Empty, or why its description can't be read whole.
    std::string Problem;
};

// The name a typed text stands for, by a wavetable's rules (white space
// trimmed, each run of it one space, cut to setNameMax characters, bytes
// that are not UTF-8 left out), or why it can't name a folder of its own
// on any system: empty ("a set needs a name"), control characters, one of
// / \ : * ? " < > |, or a dot at either end (which also refuses . and ..).
Result<std::string> setName(const std::string& typed);

}  // namespace zb
