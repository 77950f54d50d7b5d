// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// library.json: the lists, the last USB folder and SSH host, the dirty mark.
#include <string>
#include <string_view>

#include "library/snapshot.h"

namespace zb {

// library.json holds 30 short entries; anything near this is not ours.
constexpr std::size_t libraryJsonMax = 16 << 20;

std::string encodeLibrary(const librarySnapshot& s);

// Never fails: what is not valid is left out. Entries whose id is not 16
// lowercase hex digits are dropped, because the id names a file that remove
// deletes. Names are cut to 15 characters; the lists are not compacted here.
// problem, when given, gets the first thing that was not taken in (not
// JSON, a member or slot of the wrong kind, a bad id) or that every saved
// library holds and this one lacks (its three lists, an entry's name and
// frames): saving what was decoded would lose it. Cut names and ignored
// extra members are no problem.
librarySnapshot decodeLibrary(std::string_view text, std::string* problem = nullptr);

bool validID(std::string_view id);

// The first n Unicode characters of a UTF-8 text (invalid bytes count as one).
std::string firstChars(std::string_view s, std::size_t n);

}  // namespace zb
