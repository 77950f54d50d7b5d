// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How slots and their names appear in the plugin's files.
#include <string>
#include <string_view>

namespace zb {

// "U1-01" to "U3-10" for 1-based list and slot numbers.
std::string slotID(int list, int slot);

// The name as the plugin gets it: more than 15 characters (code points) are
// cut to the first 15, then white space is trimmed from both ends.
std::string writtenName(std::string_view name);

}  // namespace zb
