// SPDX-License-Identifier: GPL-3.0-or-later
#include <fmt/format.h>

#include "device/writer.h"

namespace zb {

// Fills in the closing sentence with fmt: n picks the wording, so 1 gives "wavetable has" while 0
// or 5 gives "wavetables have", and usb picks between the Standalone mode text and the "on your
// MPC" text.
std::string doneText(int n, const std::string& folder, bool usb) {
    const char* phrase = n == 1 ? "wavetable has" : "wavetables have";
    if (usb)
        return fmt::format(
            "{} {} now been written to {}. After switching back to Standalone mode, and opening ZOLT Borva, the "
            "wavetable lists will be automatically updated.",
            n, phrase, folder);
    return fmt::format(
        "{} {} now been written to {} on your MPC. After opening ZOLT Borva again, the wavetable lists will be "
        "automatically updated.",
        n, phrase, folder);
}

}  // namespace zb
