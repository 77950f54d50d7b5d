// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The in-memory wavetable: made once by readWav, never changed afterwards,
// so one table may be shared between threads freely.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zb {

constexpr int frameLen = 2048;
constexpr int frameLimit = 256;
constexpr std::size_t frameBytes = frameLen * 4;  // one frame in the device WAV file

using frame = std::array<float, frameLen>;

struct table {
    std::vector<frame> Frames;
    std::string Note;
};

using tablePtr = std::shared_ptr<const table>;

}  // namespace zb
