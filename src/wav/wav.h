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
// 2^20 are not looked at.
Result<table> readWav(std::span<const std::uint8_t> bytes);

// Reads a WAV file to import it: the same table as readWav of the whole
// file, but only its chunk headers, its format and the sound of the frames
// taken are read, so a file of any size costs little; sound data beyond
// importReadLimit is refused, and so is anything but a regular file.
constexpr std::size_t importReadLimit = std::size_t(64) << 20;
Result<table> readWavFile(const std::filesystem::path& path);
Result<table> readWavFile(const fileReader& file);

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

// 16 lowercase hex digits: the first 8 bytes of the SHA-256 of the bytes.
std::string tableID(std::span<const std::uint8_t> bytes);

}  // namespace zb
