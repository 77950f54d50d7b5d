// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/result.h"
#include "wav/table.h"

namespace zb {

class fileReader;

// Decodes any accepted WAV encoding into whole mono frames; never reads
// past the input, whatever its size fields claim. Chunks past the first
// 2^20 are not looked at. A frame of the file holds frameSize samples; 0
// takes the size a clm or srge chunk declares, else frameLen. Frames of
// another size than frameLen are resampled to it (wav/resample.h).
Result<table> readWav(std::span<const std::uint8_t> bytes, std::size_t frameSize = 0);

// Reads a WAV file to import it: the same table as readWav of the whole
// file, but only its chunk headers, its format and the sound of the frames
// taken are read, so a file of any size costs little; sound data beyond
// importReadLimit is refused, and so is anything but a regular file.
constexpr std::size_t importReadLimit = std::size_t(64) << 20;
Result<table> readWavFile(const std::filesystem::path& path, std::size_t frameSize = 0);
Result<table> readWavFile(const fileReader& file, std::size_t frameSize = 0);

// Decodes a .wt wavetable file (16-bit or float samples, frames of a power
// of two from 2 to 4096 samples) as readWav decodes a WAV: the frame size
// the file gives unless frameSize asks for another, at most frameLimit
// frames, each resampled to frameLen. A damaged or cut file is refused;
// never reads past the input. The file variant reads only the header and
// the frames taken.
Result<table> readWt(std::span<const std::uint8_t> bytes, std::size_t frameSize = 0);
Result<table> readWtFile(const fileReader& file, std::size_t frameSize = 0);

// A WAV or a .wt file, told apart by their first bytes, not by their names.
Result<table> readWavetable(std::span<const std::uint8_t> bytes, std::size_t frameSize = 0);
Result<table> readWavetableFile(const std::filesystem::path& path, std::size_t frameSize = 0);
Result<table> readWavetableFile(const fileReader& file, std::size_t frameSize = 0);

// The frame sizes a user may ask for (16 to 65536); the readers take any
// from 2. Refuses others with the text the console and the window show.
constexpr std::size_t minFrameSizeAsked = 16;
Status checkAskedFrameSize(long long frameSize);

// The frame sizes the readers take: 0 (the file's own) or 2 to 65536.
Status checkFrameSize(std::size_t frameSize);

// The whole sound of a WAV, its channels mixed to mono as readWav mixes
// them; for turning a recording into a wavetable. A WAV whose rate is 0 is
// damaged. The file variant refuses more than importReadLimit bytes of
// sound data, as readWavFile does.
struct sound {
    std::vector<float> Samples;
    double Rate = 0;        // samples per second, from the format chunk
    unsigned Channels = 1;  // before mixing
};
Result<sound> readWavSound(std::span<const std::uint8_t> bytes);
Result<sound> readWavSoundFile(const fileReader& file);

// The device WAV file: mono 32-bit float, 44100 Hz, 44-byte header.
Bytes writeWav(const table& t);
// True when writeWav(t) gives exactly bytes, found without making a copy.
bool writesAs(const table& t, std::span<const std::uint8_t> bytes);

// 16 lowercase hex digits: the first 8 bytes of the SHA-256 of the bytes.
std::string tableID(std::span<const std::uint8_t> bytes);

}  // namespace zb
