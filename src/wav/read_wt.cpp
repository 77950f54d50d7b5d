// SPDX-License-Identifier: GPL-3.0-or-later
// The .wt wavetable file: "vawt", the frame size (LE32, a power of two from
// 2 to 4096), the frame count (LE16), flags (LE16), then the samples of
// every frame, 16-bit integers when flag 0x4 is set, else 32-bit floats.
// Flag 0x8 says the integers use their whole range; without it, 16384 is
// full scale. Whatever follows the samples (flag 0x10: text) is not read.
#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/files.h"
#include "wav/frames.h"
#include "wav/wav.h"

namespace zb {

namespace {

constexpr std::size_t wtHeader = 12;
constexpr std::uint32_t wtFrameLimit = 4096;

struct wtShape {
    std::size_t sampleSize = 4;  // bytes of one sample
    double scale = 1;            // of integer samples
    frameCut cut;
    std::size_t needed() const { return cut.taken() * sampleSize; }
};

Result<wtShape> shapeOf(const std::uint8_t* h, std::size_t n, std::size_t frameSize) {
    if (n < 4 || std::memcmp(h, "vawt", 4) != 0) return fail("not a .wt file");
    if (n < wtHeader) return fail("a damaged .wt file (its header is short)");
    if (auto st = checkFrameSize(frameSize); !st) return fail(st.error());
    const std::uint32_t size = std::uint32_t(h[4]) | std::uint32_t(h[5]) << 8 | std::uint32_t(h[6]) << 16 |
                               std::uint32_t(h[7]) << 24;
    const std::size_t count = std::size_t(h[8]) | std::size_t(h[9]) << 8;
    const unsigned flags = unsigned(h[10]) | unsigned(h[11]) << 8;
    if (size < 2 || size > wtFrameLimit || !std::has_single_bit(size))
        return fail(fmt::format("a damaged .wt file (its frame size is {}; a power of two from 2 to {} is read)", size,
                                wtFrameLimit));
    if (count == 0) return fail("a damaged .wt file (it holds no frames)");
    wtShape s;
    if (flags & 0x4) {
        s.sampleSize = 2;
        s.scale = (flags & 0x8) ? 1.0 / 32768 : 1.0 / 16384;
    }
    const std::size_t samples = count * size;
    if (n - wtHeader < samples * s.sampleSize)
        return fail(fmt::format("a damaged .wt file (its samples end early: {} of its {} frames are there)",
                                (n - wtHeader) / s.sampleSize / size, count));
    s.cut = cutOf(samples, frameSize ? frameSize : size);
    if (s.cut.whole == 0)
        return fail(fmt::format("shorter than one wavetable frame ({} samples; a frame is {})", samples, frameSize));
    return s;
}

// data holds s.needed() bytes.
table decodeWt(const wtShape& s, const std::uint8_t* data) {
    std::vector<float> mono(s.cut.taken());
    for (std::size_t i = 0; i < mono.size(); ++i) {
        const std::uint8_t* p = data + i * s.sampleSize;
        if (s.sampleSize == 2) {
            mono[i] = static_cast<float>(std::int16_t(std::uint16_t(p[0] | p[1] << 8)) * s.scale);
        } else {
            const float v = std::bit_cast<float>(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                                                 std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24);
            // NaN and infinities would break every consumer.
            mono[i] = std::isfinite(v) ? v : 0.0f;
        }
    }
    std::string note;
    noteCut(note, s.cut);
    return tableOf(mono, s.cut, std::move(note));
}

bool isWt(std::span<const std::uint8_t> head) { return head.size() >= 4 && std::memcmp(head.data(), "vawt", 4) == 0; }

}  // namespace

Result<table> readWt(std::span<const std::uint8_t> bytes, std::size_t frameSize) {
    auto s = shapeOf(bytes.data(), bytes.size(), frameSize);
    if (!s) return fail(s.error());
    return decodeWt(*s, bytes.data() + wtHeader);
}

Result<table> readWtFile(const fileReader& file, std::size_t frameSize) {
    std::uint8_t h[wtHeader] = {};
    auto got = file.readAt(0, h);
    if (!got) return fail(got.error());
    // The size when opened: a file that shrinks later fails its read below.
    const std::size_t n = file.size() > std::numeric_limits<std::size_t>::max()
                              ? std::numeric_limits<std::size_t>::max()
                              : static_cast<std::size_t>(file.size());
    auto s = shapeOf(h, *got < wtHeader ? *got : n, frameSize);
    if (!s) return fail(s.error());
    // At most 256 frames of 65536 float samples: never past importReadLimit.
    if (s->needed() > importReadLimit) return fail("this .wt file is too large to import");
    std::vector<std::uint8_t> data(s->needed());
    got = file.readAt(wtHeader, data);
    if (!got) return fail(got.error());
    if (*got < data.size()) return fail("a damaged .wt file (its samples end early)");
    return decodeWt(*s, data.data());
}

Result<table> readWavetable(std::span<const std::uint8_t> bytes, std::size_t frameSize) {
    return isWt(bytes) ? readWt(bytes, frameSize) : readWav(bytes, frameSize);
}

Result<table> readWavetableFile(const fileReader& file, std::size_t frameSize) {
    std::uint8_t head[4] = {};
    auto got = file.readAt(0, head);
    if (!got) return fail(got.error());
    if (isWt(std::span(head, *got))) return readWtFile(file, frameSize);
    return readWavFile(file, frameSize);
}

Result<table> readWavetableFile(const std::filesystem::path& path, std::size_t frameSize) {
    auto file = fileReader::open(path);
    if (!file) return fail(file.error());
    return readWavetableFile(*file, frameSize);
}

}  // namespace zb
