// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "platform/files.h"
#include "support/test_support.h"
#include "wav/wav.h"

using namespace zb;
using zbtest::TempDir;
namespace fs = std::filesystem;

namespace {

// A hand-made WAV: "RIFF", size, "WAVE", then the given chunks as they are.
struct Chunk {
    // Written as it stands, without padding, so it must have four characters: "fmt " needs its
    // space.
    std::string id;
    std::vector<std::uint8_t> body;
    // A value other than the default is written even if it disagrees with the body, which is how
    // the tests build chunks cut short by the end of the data. The default itself can't be written
    // as a size.
    std::uint32_t sizeField = 0xFFFFFFFF;  // default: the body's size
};

// Low byte first, as WAV wants it, whatever the byte order of the host: 0x1234 becomes 34 12.
void put16(std::vector<std::uint8_t>& v, std::uint16_t x) {
    v.push_back(std::uint8_t(x));
    v.push_back(std::uint8_t(x >> 8));
}
void put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(std::uint8_t(x >> (8 * i)));
}

// Size sets how much of the chunk is kept: 14 cuts into the basic 16 bytes, 18 keeps just the
// extension's length field, and 40 holds the full extensible form with the sub-format at offset
// 24.
std::vector<std::uint8_t> fmtBody(std::uint16_t format, std::uint16_t channels, std::uint16_t bits,
                                  std::size_t size = 16, std::uint16_t subFormat = 0) {
    std::vector<std::uint8_t> b;
    put16(b, format);
    put16(b, channels);
    put32(b, 44100);
    put32(b, 44100u * channels * bits / 8);
    // The product is cut to 16 bits. With 65535 channels of 64 bits the true 524280 bytes become
    // 65528, so the field is no guide to the real size there.
    put16(b, std::uint16_t(channels * bits / 8));
    put16(b, bits);
    if (size > 16) {
        put16(b, std::uint16_t(size - 18));  // cbSize
        put16(b, bits);                      // valid bits
        put32(b, 0);                         // channel mask
        put16(b, subFormat);
    }
    // Above 16, 26 bytes have been written by now. This cuts them to 18 or fills up to 40 with
    // zeros, so the sub-format's identifier is zero after its first two bytes.
    b.resize(size, 0);
    return b;
}

std::vector<std::uint8_t> riff(const std::vector<Chunk>& chunks) {
    std::vector<std::uint8_t> out{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    for (const auto& c : chunks) {
        out.insert(out.end(), c.id.begin(), c.id.end());
        put32(out, c.sizeField == 0xFFFFFFFF ? std::uint32_t(c.body.size()) : c.sizeField);
        out.insert(out.end(), c.body.begin(), c.body.end());
        // Chunks start at even offsets. The padding follows the real body, not a false sizeField,
        // and isn't counted in the chunk's own size, though it does count in the RIFF size.
        if (c.body.size() % 2) out.push_back(0);
    }
    // The RIFF size leaves out the eight bytes of "RIFF" and of the size itself, so it can be
    // filled in only once the chunks are in place. The copy stores it in host order, which fits on
    // a little-endian machine.
    std::uint32_t size = std::uint32_t(out.size() - 8);
    std::memcpy(out.data() + 4, &size, 4);
    return out;
}

std::vector<std::uint8_t> pcm16(const std::vector<std::int16_t>& samples) {
    std::vector<std::uint8_t> b;
    // The cast keeps the two's complement bits: -16384 becomes 0xC000, stored as 00 C0.
    for (auto s : samples) put16(b, std::uint16_t(s));
    return b;
}

std::vector<std::uint8_t> float32(const std::vector<float>& samples) {
    std::vector<std::uint8_t> b;
    // Copies the bit pattern, so infinities, NaNs and negative zero reach the reader unchanged.
    for (auto s : samples) put32(b, std::bit_cast<std::uint32_t>(s));
    return b;
}

// readWav of the bytes, after checking that readWavFile of a file holding
// them gives the same.
Result<table> readBoth(const std::vector<std::uint8_t>& bytes, std::size_t frameSize = 0) {
    auto t = readWav(bytes, frameSize);
    TempDir dir;
    zbtest::writeBytes(dir / "x.wav", bytes);
    auto f = readWavFile(dir / "x.wav", frameSize);
    // EXPECT rather than ASSERT, since ASSERT returns without a value and can't be used in a
    // function that returns one. The branches below therefore check both results again before
    // using them.
    EXPECT_EQ(f.has_value(), t.has_value());
    if (t && f) {
        EXPECT_EQ(f->Note, t->Note);
        EXPECT_TRUE(f->Frames == t->Frames);
    } else if (!t && !f) {
        EXPECT_EQ(f.error().message, t.error().message);
    }
    return t;
}

std::string errorOf(const std::vector<std::uint8_t>& bytes, std::size_t frameSize = 0) {
    auto t = readBoth(bytes, frameSize);
    // A read that wrongly succeeds yields a text that matches no expected message, so the
    // comparison fails plainly and error() isn't called on a value.
    return t ? std::string("<no error>") : t.error().message;
}

// A WAV header for sound data of the given size, with nothing after it.
std::vector<std::uint8_t> headerFor(std::uint16_t channels, std::uint16_t bits, std::uint16_t format,
                                    std::uint32_t dataSize) {
    auto fmt = fmtBody(format, channels, bits);
    // The RIFF size stays 0 here, so a reader that trusted it would find no chunks. With the
    // 16-byte format chunk the header comes to 12 + 24 + 8 = 44 bytes, and the sound starts at
    // offset 44.
    std::vector<std::uint8_t> v{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    put32(v, std::uint32_t(fmt.size()));
    v.insert(v.end(), fmt.begin(), fmt.end());
    v.insert(v.end(), {'d', 'a', 't', 'a'});
    put32(v, dataSize);
    return v;
}

}  // namespace

// Files written by a real tool, in every accepted encoding.
struct SoxCase {
    int channels;
    int bits;
    const char* encoding;
    // Counted per channel: 4096 in stereo make two frames, not four.
    long samples;
    std::size_t frames;
    const char* note;
};

class SoxFiles : public ::testing::TestWithParam<SoxCase> {};

TEST_P(SoxFiles, DecodeLikeSoxItself) {
    const auto& c = GetParam();
    TempDir dir;
    auto wav = dir / "in.wav";
    auto raw = dir / "ref.f32";
    zbtest::soxWav(wav, c.channels, c.bits, c.encoding, c.samples);
    // sox's own view of the same file: mixed to mono, as 32-bit floats.
    auto r = zbtest::run({"sox", "-D", wav.string(), "-t", "f32", "-e", "floating-point", "-b", "32", raw.string(),
                          "remix", "-"});
    ASSERT_EQ(r.status, 0) << r.err;

    auto t = readWav(zbtest::readBytes(wav));
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(t->Frames.size(), c.frames);
    EXPECT_EQ(t->Note, c.note);

    auto ref = zbtest::readBytes(raw);
    // The reference holds the whole sound, while the table leaves out a partial frame and stops at
    // 256 frames. For 5000 samples, 4096 are compared.
    std::size_t n = std::min(ref.size() / 4, t->Frames.size() * frameLen);
    double worst = 0;
    for (std::size_t i = 0; i < n; ++i) {
        float want;
        std::memcpy(&want, ref.data() + 4 * i, 4);
        // sox's remix sums the channels with a gain of 1/n like ours.
        worst = std::max(worst, std::abs(double(want) - double(t->Frames[i / frameLen][i % frameLen])));
    }
    // The bound for 8 bits is two steps of 1/128. For the other encodings 1e-4 is a little over
    // three steps of 16-bit sound.
    EXPECT_LT(worst, c.bits == 8 ? 1.0 / 64 : 1e-4);
    // The worst difference starts at 0, so without this check an empty reference would pass.
    EXPECT_GT(n, 0u);
}

// The notes follow from division by 2048: 6000 is 2 frames and 1904 samples, and 600000 is 292
// frames and 1984 samples, of which a table takes 256 frames. Where several notes apply, they are
// joined in the order mixing, remainder, frame limit.
INSTANTIATE_TEST_SUITE_P(
    Encodings, SoxFiles,
    ::testing::Values(SoxCase{1, 8, "unsigned-integer", 2048, 1, ""},
                      SoxCase{1, 16, "signed-integer", 2048, 1, ""},
                      SoxCase{2, 16, "signed-integer", 4096, 2, "2 channels mixed to mono"},
                      SoxCase{1, 24, "signed-integer", 6000, 2, "its last 1904 samples (part of a frame) left out"},
                      SoxCase{4, 24, "signed-integer", 5000, 2,
                              "4 channels mixed to mono; its last 904 samples (part of a frame) left out"},
                      SoxCase{1, 32, "signed-integer", 4096, 2, ""},
                      SoxCase{1, 32, "floating-point", 4096, 2, ""},
                      SoxCase{3, 32, "floating-point", 2048, 1, "3 channels mixed to mono"},
                      SoxCase{1, 64, "floating-point", 2048, 1, ""},
                      SoxCase{1, 16, "signed-integer", 600000, 256,
                              "its last 1984 samples (part of a frame) left out; the first 256 of its 292 frames kept"}),
    [](const ::testing::TestParamInfo<SoxCase>& i) {
        // Test names may hold letters, digits and underscores, so the encoding, with its hyphen,
        // is reduced to "float" or "int". The sample count keeps the two mono 16-bit cases apart.
        return std::to_string(i.param.channels) + "ch_" + std::to_string(i.param.bits) + "bit_" +
               (i.param.encoding[0] == 'f' ? "float_" : "int_") + std::to_string(i.param.samples);
    });

TEST(ReadWav, SoxWritesExtensibleForManyChannels) {
    TempDir dir;
    auto wav = dir / "six.wav";
    zbtest::soxWav(wav, 6, 24, "signed-integer", 2048);
    auto bytes = zbtest::readBytes(wav);
    // Offset 20 is the format code: 12 bytes of RIFF header, then 8 of chunk header. Checked first
    // because with a plain header the rest would pass without touching the extensible form.
    ASSERT_EQ(bytes[20] | (bytes[21] << 8), 65534) << "sox no longer writes an extensible header";
    auto t = readWav(bytes);
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(t->Frames.size(), 1u);
    EXPECT_EQ(t->Note, "6 channels mixed to mono");
}

TEST(ReadWav, ExactValues) {
    // 16-bit: -32768 is -1; stereo +0.5/-0.5 mixes to 0.
    std::vector<std::int16_t> s(2 * 2048);
    for (std::size_t i = 0; i < s.size(); i += 2) {
        // Left and right alternate: 16384 / 32768 is +0.5 and its partner -0.5, so the mean is 0.
        // A reader that took one channel instead of mixing would give 0.5.
        s[i] = 16384;
        s[i + 1] = -16384;
    }
    s[0] = -32768;
    s[1] = -32768;
    auto t = readWav(riff({{"fmt ", fmtBody(1, 2, 16)}, {"data", pcm16(s)}}));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->Frames[0][0], -1.0f);
    // ASSERT stops at the first wrong sample instead of reporting up to 2047 of them.
    for (int j = 1; j < frameLen; ++j) ASSERT_EQ(t->Frames[0][j], 0.0f);

    // 8-bit: 0 is -1, 255 is 0.9921875.
    std::vector<std::uint8_t> b8(2048, 128);
    // Unlike the wider integers, 8-bit samples are unsigned with silence at 128: (255 - 128) / 128
    // is 0.9921875.
    b8[0] = 0;
    b8[1] = 255;
    auto t8 = readWav(riff({{"fmt ", fmtBody(1, 1, 8)}, {"data", b8}}));
    ASSERT_TRUE(t8);
    EXPECT_EQ(t8->Frames[0][0], -1.0f);
    EXPECT_EQ(t8->Frames[0][1], 0.9921875f);
    EXPECT_EQ(t8->Frames[0][2], 0.0f);

    // 24-bit: sign extension of the top byte.
    std::vector<std::uint8_t> b24(3 * 2048, 0);
    b24[0] = 0x00, b24[1] = 0x00, b24[2] = 0x80;  // -8388608
    b24[3] = 0xFF, b24[4] = 0xFF, b24[5] = 0x7F;  // 8388607
    auto t24 = readWav(riff({{"fmt ", fmtBody(1, 1, 24)}, {"data", b24}}));
    ASSERT_TRUE(t24);
    EXPECT_EQ(t24->Frames[0][0], -1.0f);
    // The quotient is 1 - 2^-23, which a float holds exactly, so comparing for equality is sound.
    EXPECT_EQ(t24->Frames[0][1], static_cast<float>(8388607.0 / 8388608.0));
}

TEST(ReadWav, FloatKeepsRangeAndZeroesNonFinite) {
    // 1.5 lies outside the usual range of -1 to 1 and must come back as it is, neither clipped nor
    // scaled.
    std::vector<float> s(2048, 1.5f);
    s[1] = std::numeric_limits<float>::infinity();
    s[2] = std::numeric_limits<float>::quiet_NaN();
    s[3] = -std::numeric_limits<float>::infinity();
    auto t = readWav(riff({{"fmt ", fmtBody(3, 1, 32)}, {"data", float32(s)}}));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->Frames[0][0], 1.5f);
    EXPECT_EQ(t->Frames[0][1], 0.0f);
    EXPECT_EQ(t->Frames[0][2], 0.0f);
    EXPECT_EQ(t->Frames[0][3], 0.0f);

    // A 64-bit value beyond the float range would round to an infinity.
    std::vector<std::uint8_t> b64;
    for (int i = 0; i < 2048; ++i) {
        // 1e300 is finite as a double, so a check for non-finite input alone would let it through;
        // it has to be caught at the conversion to float, whose largest value is about 3.4e38.
        double v = i == 0 ? 1e300 : 0.25;
        std::uint64_t u = std::bit_cast<std::uint64_t>(v);
        // The low half goes first, which together with put32 gives the eight bytes in
        // little-endian order.
        put32(b64, std::uint32_t(u));
        put32(b64, std::uint32_t(u >> 32));
    }
    auto t64 = readWav(riff({{"fmt ", fmtBody(3, 1, 64)}, {"data", b64}}));
    ASSERT_TRUE(t64);
    EXPECT_EQ(t64->Frames[0][0], 0.0f);
    EXPECT_EQ(t64->Frames[0][1], 0.25f);
}

TEST(ReadWav, DamagedAndUnusualLayouts) {
    auto silence = pcm16(std::vector<std::int16_t>(2048, 0));

    // Odd-sized chunk before data: the pad byte is skipped.
    auto t = readBoth(riff({{"fmt ", fmtBody(1, 1, 16)}, {"LIST", {'a', 'b', 'c'}}, {"data", silence}}));
    ASSERT_TRUE(t) << t.error().message;
    // Without skipping the pad byte, the next chunk's name would be read one byte early and the
    // sound data never found.
    EXPECT_EQ(t->Frames.size(), 1u);

    // Data before fmt.
    t = readBoth(riff({{"data", silence}, {"fmt ", fmtBody(1, 1, 16)}}));
    ASSERT_TRUE(t) << t.error().message;

    // A data size past the end uses the bytes present (4096 samples claimed, 2500 there).
    auto some = pcm16(std::vector<std::int16_t>(2500, 100));
    t = readBoth(riff({{"fmt ", fmtBody(1, 1, 16)}, {"data", some, 8192}}));
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(t->Frames.size(), 1u);
    EXPECT_EQ(t->Note, "its last 452 samples (part of a frame) left out");

    // A later data chunk replaces an earlier one.
    auto ones = pcm16(std::vector<std::int16_t>(4096, 16384));
    t = readBoth(riff({{"fmt ", fmtBody(1, 1, 16)}, {"data", silence}, {"data", ones}}));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->Frames.size(), 2u);
    // 16384 / 32768 is 0.5, where the first chunk would give 0. The second frame exists only if
    // the longer chunk was taken, so data from both can't have been mixed up.
    EXPECT_EQ(t->Frames[1][5], 0.5f);

    // Extensible float with its sub-format.
    auto fl = float32(std::vector<float>(2048, 0.25f));
    t = readBoth(riff({{"fmt ", fmtBody(65534, 1, 32, 40, 3)}, {"data", fl}}));
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(t->Frames[0][0], 0.25f);
}

TEST(ReadWav, Errors) {
    auto silence = pcm16(std::vector<std::int16_t>(2048, 0));
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::string message;
    };
    std::vector<std::uint8_t> rifx = riff({{"fmt ", fmtBody(1, 1, 16)}, {"data", silence}});
    // Changes the last letter of "RIFF" and nothing else, so the refusal rests on the marker
    // alone.
    rifx[3] = 'X';
    // The cut format chunk comes last, so that no later bytes can fill its missing six. Zero
    // channels count as having no format. The 18-byte extensible chunk ends before its sub-format,
    // so the message names the outer code 65534 instead of 3.
    const std::vector<Case> cases = {
        {"empty", {}, "not a WAV file"},
        {"eleven bytes", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V'}, "not a WAV file"},
        {"RIFX", rifx, "not a WAV file"},
        {"short fmt", riff({{"fmt ", fmtBody(1, 1, 16, 14)}, {"data", silence}}),
         "a damaged WAV (its format chunk is short)"},
        {"fmt cut by the end of the file", riff({{"data", silence}, {"fmt ", fmtBody(1, 1, 16, 10), 16}}),
         "a damaged WAV (its format chunk is short)"},
        {"no fmt", riff({{"data", silence}}), "a damaged WAV (no format or no sound data)"},
        {"no data", riff({{"fmt ", fmtBody(1, 1, 16)}}), "a damaged WAV (no format or no sound data)"},
        {"zero channels", riff({{"fmt ", fmtBody(1, 0, 16)}, {"data", silence}}),
         "a damaged WAV (no format or no sound data)"},
        {"20-bit", riff({{"fmt ", fmtBody(1, 1, 20)}, {"data", silence}}),
         "a WAV format this app doesn't read (format 1, 20-bit): save it as 16, 24 or 32-bit"},
        {"16-bit float", riff({{"fmt ", fmtBody(3, 1, 16)}, {"data", silence}}),
         "a WAV format this app doesn't read (format 3, 16-bit): save it as 16, 24 or 32-bit"},
        {"18-byte extensible", riff({{"fmt ", fmtBody(65534, 1, 32, 18, 3)}, {"data", silence}}),
         "a WAV format this app doesn't read (format 65534, 32-bit): save it as 16, 24 or 32-bit"},
        {"2047 samples", riff({{"fmt ", fmtBody(1, 1, 16)}, {"data", pcm16(std::vector<std::int16_t>(2047))}}),
         "shorter than one wavetable frame (2047 samples; a frame is 2048)"},
        {"empty data", riff({{"fmt ", fmtBody(1, 1, 16)}, {"data", {}}}),
         "shorter than one wavetable frame (0 samples; a frame is 2048)"},
    };
    for (const auto& c : cases) EXPECT_EQ(errorOf(c.bytes), c.message) << c.what;
}

TEST(ReadWavFile, HugeAndEndlessFilesAreNotReadWhole) {
    TempDir dir;
    // A sparse file of 3 GiB reads only the header and 256 frames.
    auto huge = dir / "huge.wav";
    zbtest::writeBytes(huge, headerFor(1, 16, 1, 0xFFFFFFF0u));
    fs::resize_file(huge, std::uintmax_t(3) << 30);
    auto t = readWavFile(huge);
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(t->Frames.size(), 256u);
    // The bytes present count, not the size in the header: 3 GiB less 44 bytes is 1610612714
    // samples of two bytes, or 786431 frames of 2048 and 2026 samples over.
    EXPECT_EQ(t->Note, "its last 2026 samples (part of a frame) left out; the first 256 of its 786431 frames kept");

    // Whole frames of very many channels would take gigabytes.
    auto wide = dir / "wide.wav";
    zbtest::writeBytes(wide, headerFor(65535, 64, 3, 0xFFFFFFF0u));
    // The file is as long as its header says and holds four whole frames, so it can't be refused
    // as short. One frame takes 2048 * 65535 * 8 bytes, about 1 GiB, against the limit of 64 MiB.
    fs::resize_file(wide, 44 + std::uintmax_t(0xFFFFFFF0u));
    t = readWavFile(wide);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().message,
              "this WAV has too many channels to import (65535 channels of 64 bits; at most 64 MiB of sound are "
              "read): mix it down to fewer channels first");

    // Frames of 65536 stereo float samples: 256 of them would take 128 MiB.
    auto large = dir / "large.wav";
    zbtest::writeBytes(large, headerFor(2, 32, 3, 0xFFFFFFF0u));
    fs::resize_file(large, std::uintmax_t(3) << 30);
    // The same limit has its own wording here, because the frame size asked for is part of the
    // cause and a smaller one would help.
    t = readWavFile(large, 65536);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().message,
              "this WAV is too large to import in frames of 65536 samples (2 channels of 32 bits; at most 64 MiB of "
              "sound are read): mix it down to fewer channels or read it in smaller frames");

    // Devices and pipes are refused before anything is read.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    // Opening a pipe with no writer for plain reading blocks, and /dev/zero never ends, so a
    // reader that checked the kind of file too late would hang here instead of failing.
    for (const fs::path& p : {fs::path("/dev/zero"), dir / "pipe"}) {
        t = readWavFile(p);
        ASSERT_FALSE(t) << p;
        EXPECT_EQ(t.error().message, p.string() + " is not a file");
    }
}

TEST(WriteWav, LayoutAndRoundTrip) {
    table t;
    t.Frames.resize(1);
    t.Frames[0].fill(0);
    auto b = writeWav(t);
    // 44 bytes of header and 2048 samples of 4 bytes. The RIFF size is 8 less, 8228, and the data
    // size at offset 40 is 8192.
    ASSERT_EQ(b.size(), 8236u);
    // The top byte is made unsigned before the shift; as an int, a value of 0x80 or more would be
    // shifted into the sign bit.
    auto u32 = [&](std::size_t o) { return b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | (std::uint32_t(b[o + 3]) << 24); };
    EXPECT_EQ(u32(4), 8228u);
    EXPECT_EQ(u32(40), 8192u);
    // Format 3 (float), one channel, 44100 Hz (0xAC44), 176400 bytes a second (0x2B110), 4 bytes a
    // sample, 32 bits. The RIFF size 0x2024 is 8228.
    const std::uint8_t header[36] = {'R', 'I', 'F', 'F', 0x24, 0x20, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0,
                                     0,   0,   3,   0,   1,    0,    0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 32, 0};
    EXPECT_EQ(0, std::memcmp(b.data(), header, 36));

    table big;
    big.Frames.resize(256);
    for (std::size_t f = 0; f < 256; ++f)
        for (int j = 0; j < frameLen; ++j) big.Frames[f][j] = std::sin(float(f * 7 + j)) * 3.0f;
    // Negative zero equals zero under ==, and a tiny denormal is easily flushed to 0. Both are
    // lost without notice unless the bytes are compared, as memcmp does below.
    big.Frames[3][9] = -0.0f;
    big.Frames[4][1] = std::numeric_limits<float>::denorm_min();
    auto bb = writeWav(big);
    EXPECT_EQ(bb.size(), 2097196u);
    auto back = readWav(bb);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Note, "");
    ASSERT_EQ(back->Frames.size(), 256u);
    EXPECT_EQ(0, std::memcmp(back->Frames.data(), big.Frames.data(), 256 * frameBytes)) << "not bit for bit";
}

// What a write compares a library file with: true only for the bytes
// writeWav itself would give.
TEST(WriteWav, WritesAsOnlyItsOwnBytes) {
    table t;
    t.Frames.resize(3);
    for (std::size_t f = 0; f < 3; ++f)
        for (int j = 0; j < frameLen; ++j) t.Frames[f][j] = std::cos(float(f * 5 + j));
    const Bytes own = writeWav(t);
    EXPECT_TRUE(writesAs(t, own));
    struct change {
        const char* what;
        std::function<void(Bytes&)> apply;
    };
    // The sample changed is the second of the last frame, by the lowest bit of its top byte, so a
    // comparison that stops early misses it. Offset 24 lies in the header, where the sound stays
    // the same but the bytes differ.
    const std::vector<change> changes = {
        {"a sample's last byte", [](Bytes& b) { b[44 + frameBytes * 2 + 7] ^= 1; }},
        {"the rate", [](Bytes& b) { b[24] ^= 1; }},
        {"a byte more", [](Bytes& b) { b.push_back(0); }},
        {"the last frame gone", [](Bytes& b) { b.resize(b.size() - frameBytes); }},
        {"empty", [](Bytes& b) { b.clear(); }},
    };
    for (const auto& c : changes) {
        // A fresh copy for each case, so that the changes don't add up.
        Bytes b = own;
        c.apply(b);
        EXPECT_FALSE(writesAs(t, b)) << c.what;
    }
    // Read back from a file of another layout, the same frames still differ.
    table one;
    one.Frames.assign(t.Frames.begin(), t.Frames.begin() + 1);
    EXPECT_FALSE(writesAs(one, own));
}

TEST(TableID, DigestPrefix) {
    // The start of the well-known SHA-256 digest of "abc": sixteen hex digits, the first eight
    // bytes.
    EXPECT_EQ(tableID(std::vector<std::uint8_t>{'a', 'b', 'c'}), "ba7816bf8f01cfea");
    table t;
    t.Frames.resize(2);
    for (auto& f : t.Frames) f.fill(0.1f);
    auto a = writeWav(t);
    EXPECT_EQ(tableID(a), tableID(writeWav(t)));
    // The very last sample, so the digest has to cover the data to its end for the IDs to differ.
    t.Frames[1][2047] = 0.2f;
    EXPECT_NE(tableID(a), tableID(writeWav(t)));
}

// The whole sound, as sox itself reads it mixed to mono.
struct SoundCase {
    int channels;
    int bits;
    const char* encoding;
    int rate;
    long samples;
};

class SoxSounds : public ::testing::TestWithParam<SoundCase> {};

TEST_P(SoxSounds, WholeSoundLikeSoxItself) {
    const auto& c = GetParam();
    TempDir dir;
    auto wav = dir / "in.wav";
    auto raw = dir / "ref.f32";
    // The "s" after the count makes it samples, not seconds. The two tones go to the channels in
    // turn, so a reader that returned one channel instead of the mix would differ from the
    // reference.
    auto r = zbtest::run({"sox", "-D", "-r", std::to_string(c.rate), "-n", "-c", std::to_string(c.channels), "-b",
                          std::to_string(c.bits), "-e", c.encoding, wav.string(), "synth",
                          std::to_string(c.samples) + "s", "sine", "300", "sine", "450"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = zbtest::run({"sox", "-D", wav.string(), "-t", "f32", "-e", "floating-point", "-b", "32", raw.string(),
                     "remix", "-"});
    ASSERT_EQ(r.status, 0) << r.err;

    auto bytes = zbtest::readBytes(wav);
    auto s = readWavSound(bytes);
    ASSERT_TRUE(s) << s.error().message;
    auto file = fileReader::open(wav);
    ASSERT_TRUE(file);
    auto sf = readWavSoundFile(*file);
    ASSERT_TRUE(sf) << sf.error().message;
    // Both readers must agree exactly; the tolerance below is only for the comparison with sox.
    EXPECT_TRUE(sf->Samples == s->Samples);

    EXPECT_EQ(s->Rate, double(c.rate));
    EXPECT_EQ(s->Channels, unsigned(c.channels));
    auto ref = zbtest::readBytes(raw);
    // No frame rule applies to a whole sound: 12345 samples, or just 7, come back complete. The
    // equal sizes are asserted because the loop reads the reference by the same index.
    ASSERT_EQ(s->Samples.size(), std::size_t(c.samples));
    ASSERT_EQ(ref.size() / 4, s->Samples.size());
    double worst = 0;
    for (std::size_t i = 0; i < s->Samples.size(); ++i) {
        float want;
        std::memcpy(&want, ref.data() + 4 * i, 4);
        worst = std::max(worst, std::abs(double(want) - double(s->Samples[i])));
    }
    EXPECT_LT(worst, c.bits == 8 ? 1.0 / 64 : 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Encodings, SoxSounds,
                         ::testing::Values(SoundCase{1, 16, "signed-integer", 44100, 44100},
                                           SoundCase{2, 24, "signed-integer", 48000, 12345},
                                           SoundCase{1, 8, "unsigned-integer", 22050, 1000},
                                           SoundCase{3, 32, "floating-point", 96000, 7},
                                           SoundCase{1, 64, "floating-point", 8000, 100}),
                         [](const ::testing::TestParamInfo<SoundCase>& i) {
                             return std::to_string(i.param.channels) + "ch_" + std::to_string(i.param.bits) + "bit_" +
                                    std::to_string(i.param.rate) + "Hz";
                         });

TEST(ReadWavSound, DamagedAndTooLong) {
    // A rate of 0 is damaged; the other faults are those of any WAV.
    auto fmt0 = fmtBody(1, 1, 16);
    // Bytes 4 to 7 of the format chunk hold the sample rate, after the format code and the channel
    // count.
    std::fill(fmt0.begin() + 4, fmt0.begin() + 8, 0);
    auto silence = pcm16(std::vector<std::int16_t>(100, 0));
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"rate 0", riff({{"fmt ", fmt0}, {"data", silence}}), "a damaged WAV (its sample rate is 0)"},
        {"empty", {}, "not a WAV file"},
        {"no data", riff({{"fmt ", fmtBody(1, 1, 16)}}), "a damaged WAV (no format or no sound data)"},
        {"20-bit", riff({{"fmt ", fmtBody(1, 1, 20)}, {"data", silence}}),
         "a WAV format this app doesn't read (format 1, 20-bit): save it as 16, 24 or 32-bit"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        auto s = readWavSound(c.bytes);
        ASSERT_FALSE(s) << c.what;
        EXPECT_EQ(s.error().message, c.message) << c.what;
        zbtest::writeBytes(dir / "x.wav", c.bytes);
        auto file = fileReader::open(dir / "x.wav");
        // Opening succeeds even for the empty file; the fault must come from reading the sound.
        ASSERT_TRUE(file);
        auto sf = readWavSoundFile(*file);
        ASSERT_FALSE(sf) << c.what;
        EXPECT_EQ(sf.error().message, c.message) << c.what;
    }

    // A short sound is read whole, with the sample count and no frame rule.
    auto s = readWavSound(riff({{"fmt ", fmtBody(1, 2, 16)}, {"data", pcm16({16384, 0, -16384, -16384, 7})}}));
    ASSERT_TRUE(s) << s.error().message;
    // Five values in two channels make two whole pairs, and the lone 7 is dropped. (16384 + 0) / 2
    // / 32768 is 0.25, and the second pair gives -0.5.
    EXPECT_EQ(s->Samples, (std::vector<float>{0.25f, -0.5f}));

    // A sparse file of 3 GiB of sound is refused without reading it.
    auto huge = dir / "huge.wav";
    zbtest::writeBytes(huge, headerFor(1, 16, 1, 0xFFFFFFF0u));
    fs::resize_file(huge, std::uintmax_t(3) << 30);
    auto file = fileReader::open(huge);
    ASSERT_TRUE(file);
    auto sf = readWavSoundFile(*file);
    // The size reported is that of the sound present, rounded to 3072 MiB, not the nearly 4096 MiB
    // the header claims.
    ASSERT_FALSE(sf);
    EXPECT_EQ(sf.error().message,
              "this WAV is too long to import (3072 MiB of sound; at most 64 MiB are read): shorten it or mix it "
              "down to fewer channels first");
}

namespace {

// One period of a few harmonics, sampled at n points: what a wavetable
// made for frames of n samples holds.
std::vector<float> wave(std::size_t n, int frame = 0) {
    // The highest harmonic is the fifth, far below half of the smallest n used with it, 256, so
    // resampling to 2048 can reproduce the wave closely. The frame number shifts two of the
    // phases, so frames swapped or repeated don't match. The peak stays within 0.5 + 0.25 + 0.125
    // = 0.875, which leaves room for conversion to integers.
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = 2 * 3.141592653589793 * double(i) / double(n);
        v[i] = float(0.5 * std::sin(x + frame) + 0.25 * std::cos(3 * x) + 0.125 * std::sin(5 * x + 0.3 * frame));
    }
    return v;
}

std::vector<float> frames(std::size_t n, int count) {
    std::vector<float> v;
    for (int f = 0; f < count; ++f) {
        auto w = wave(n, f);
        v.insert(v.end(), w.begin(), w.end());
    }
    return v;
}

// Checks that each frame of t is frame f of the wave, at 2048 samples.
void expectWaves(const table& t, std::size_t count, double within = 1e-5) {
    // A failed ASSERT leaves this helper only; the calling test goes on.
    ASSERT_EQ(t.Frames.size(), count);
    for (std::size_t f = 0; f < count; ++f) {
        // Computed directly at 2048 points rather than resampled, so a shift, a change of gain or
        // a wrong frame border shows as a difference.
        auto want = wave(frameLen, int(f));
        double worst = 0;
        for (int i = 0; i < frameLen; ++i) worst = std::max(worst, std::abs(double(t.Frames[f][i]) - want[i]));
        EXPECT_LT(worst, within) << "frame " << f;
    }
}

std::vector<std::uint8_t> text(const std::string& s) { return {s.begin(), s.end()}; }

std::vector<std::uint8_t> srge(std::uint32_t version, std::uint32_t size) {
    std::vector<std::uint8_t> b;
    put32(b, version);
    put32(b, size);
    return b;
}

}  // namespace

TEST(ReadWav, DeclaredFrameSizes) {
    struct Case {
        const char* what;
        std::vector<Chunk> chunks;
        std::size_t frameSize;  // asked for; 0: the file's
        std::size_t frames;
        std::string note;
    };
    const auto f1024 = float32(frames(1024, 3));
    const auto f256 = float32(frames(256, 5));
    const auto f2048 = float32(frames(2048, 2));
    // A chunk after the data counts too, so the frame size can't be settled until the chunks have
    // been gone through. A clm text without "<!>" or without digits is ignored and 2048 applies.
    // The size the caller asks for wins over a declared one.
    const std::vector<Case> cases = {
        {"clm of 1024", {{"fmt ", fmtBody(3, 1, 32)}, {"clm ", text("<!>1024 10000000 wavetable")}, {"data", f1024}},
         0, 3, "1024-sample frames resampled to 2048"},
        {"clm after the data", {{"fmt ", fmtBody(3, 1, 32)}, {"data", f256}, {"clm ", text("<!>256")}},
         0, 5, "256-sample frames resampled to 2048"},
        {"srge of 1024", {{"fmt ", fmtBody(3, 1, 32)}, {"srge", srge(1, 1024)}, {"data", f1024}}, 0, 3,
         "1024-sample frames resampled to 2048"},
        {"clm of 2048", {{"fmt ", fmtBody(3, 1, 32)}, {"clm ", text("<!>2048")}, {"data", f2048}}, 0, 2, ""},
        {"clm of another form", {{"fmt ", fmtBody(3, 1, 32)}, {"clm ", text("1024")}, {"data", f2048}}, 0, 2, ""},
        {"clm without digits", {{"fmt ", fmtBody(3, 1, 32)}, {"clm ", text("<!>x")}, {"data", f2048}}, 0, 2, ""},
        {"asked for beats declared", {{"fmt ", fmtBody(3, 1, 32)}, {"clm ", text("<!>2048")}, {"data", f1024}},
         1024, 3, "1024-sample frames resampled to 2048"},
        {"asked for, nothing declared", {{"fmt ", fmtBody(3, 1, 32)}, {"data", f256}}, 256, 5,
         "256-sample frames resampled to 2048"},
        {"part of a frame left", {{"fmt ", fmtBody(3, 1, 32)}, {"srge", srge(1, 256)}, {"data", float32([&] {
              auto v = frames(256, 5);
              // 5 * 256 + 100 samples: the remainder is counted in samples of the file, before
              // resampling.
              v.resize(v.size() + 100, 0.0f);
              return v;
          }())}},
         0, 5, "256-sample frames resampled to 2048; its last 100 samples (part of a frame) left out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto t = readBoth(riff(c.chunks), c.frameSize);
        ASSERT_TRUE(t) << t.error().message;
        EXPECT_EQ(t->Note, c.note);
        expectWaves(*t, c.frames);
    }
}

TEST(ReadWav, ClmChunkAddedToASoxFile) {
    // sox writes 3 frames of 512 samples; a wavetable synth's clm chunk goes after them.
    TempDir dir;
    auto wav = dir / "sox.wav";
    auto r = zbtest::run({"sox", "-D", "-r", "44100", "-n", "-c", "2", "-b", "24", "-e", "signed-integer",
                          wav.string(), "synth", "1536s", "sine", "86.1328125"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto bytes = zbtest::readBytes(wav);
    // The explicit length of 16 keeps the zero bytes of the size field: four for the name, four
    // for the size 8 and eight of text.
    for (char ch : std::string("clm \x08\0\0\0<!>512 0", 16)) bytes.push_back(std::uint8_t(ch));
    std::uint32_t size = std::uint32_t(bytes.size() - 8);
    // The RIFF size must grow with the added chunk, or the chunk would lie outside the declared
    // contents.
    std::memcpy(bytes.data() + 4, &size, 4);
    auto t = readBoth(bytes);
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(t->Note, "2 channels mixed to mono; 512-sample frames resampled to 2048");
    ASSERT_EQ(t->Frames.size(), 3u);
    // One period of the sine in each frame of 512 samples (44100 / 86.13 Hz).
    for (int i = 0; i < frameLen; i += 64)
        EXPECT_NEAR(t->Frames[1][i], std::sin(2 * 3.141592653589793 * i / frameLen), 2e-3) << i;
}

TEST(ReadWav, DeclaredFrameSizeErrors) {
    const auto f2048 = float32(frames(2048, 1));
    struct Case {
        const char* what;
        std::vector<Chunk> chunks;
        std::size_t frameSize;
        std::string message;
    };
    // Fourteen nines are reported as ten: the number is cut off after ten digits, so it can't
    // overflow, and is still far out of range. The sizes asked for are checked against the same
    // bounds, 2 to 65536, even when the sound itself is in order.
    const std::vector<Case> cases = {
        {"clm of 0", {{"fmt ", fmtBody(3, 1, 32)}, {"clm ", text("<!>0")}, {"data", f2048}}, 0,
         "a damaged WAV (its clm chunk declares frames of 0 samples; 2 to 65536 are read)"},
        {"clm of many digits", {{"fmt ", fmtBody(3, 1, 32)}, {"clm ", text("<!>99999999999999")}, {"data", f2048}},
         0, "a damaged WAV (its clm chunk declares frames of 9999999999 samples; 2 to 65536 are read)"},
        {"srge of 65537", {{"fmt ", fmtBody(3, 1, 32)}, {"srge", srge(1, 65537)}, {"data", f2048}}, 0,
         "a damaged WAV (its srge chunk declares frames of 65537 samples; 2 to 65536 are read)"},
        {"short srge", {{"fmt ", fmtBody(3, 1, 32)}, {"srge", {1, 0, 0, 0}}, {"data", f2048}}, 0,
         "a damaged WAV (its srge chunk is short)"},
        {"srge cut by the end of the file", {{"fmt ", fmtBody(3, 1, 32)}, {"data", f2048}, {"srge", {1, 0}, 8}}, 0,
         "a damaged WAV (its srge chunk is short)"},
        {"fewer samples than a declared frame", {{"fmt ", fmtBody(3, 1, 32)}, {"srge", srge(1, 4096)},
                                                 {"data", f2048}},
         0, "shorter than one wavetable frame (2048 samples; a frame is 4096)"},
        {"frame size 1 asked for", {{"fmt ", fmtBody(3, 1, 32)}, {"data", f2048}}, 1,
         "a frame size must be from 2 to 65536 samples"},
        {"frame size 65537 asked for", {{"fmt ", fmtBody(3, 1, 32)}, {"data", f2048}}, 65537,
         "a frame size must be from 2 to 65536 samples"},
    };
    for (const auto& c : cases) EXPECT_EQ(errorOf(riff(c.chunks), c.frameSize), c.message) << c.what;
}

namespace {

// Twelve bytes: the marker, the frame size in 32 bits, then the frame count and the flags in 16
// bits each. The samples follow directly.
std::vector<std::uint8_t> wtHeader(std::uint32_t size, std::uint16_t count, std::uint16_t flags) {
    std::vector<std::uint8_t> b{'v', 'a', 'w', 't'};
    put32(b, size);
    put16(b, count);
    put16(b, flags);
    return b;
}

std::vector<std::uint8_t> wtFile(std::uint32_t size, std::uint16_t count, std::uint16_t flags,
                                 const std::vector<std::uint8_t>& samples) {
    auto b = wtHeader(size, count, flags);
    b.insert(b.end(), samples.begin(), samples.end());
    return b;
}

std::vector<std::uint8_t> int16Of(const std::vector<float>& v, double fullScale) {
    std::vector<std::int16_t> s;
    for (float x : v) s.push_back(std::int16_t(std::lround(x * fullScale)));
    return pcm16(s);
}

// readWavetable of the bytes, after checking that the file reader, given
// them under a name of the other kind, agrees.
Result<table> readWtBoth(const std::vector<std::uint8_t>& bytes, std::size_t frameSize = 0) {
    auto t = readWavetable(bytes, frameSize);
    TempDir dir;
    zbtest::writeBytes(dir / "x.wav", bytes);
    auto f = readWavetableFile(dir / "x.wav", frameSize);
    EXPECT_EQ(f.has_value(), t.has_value());
    if (t && f) {
        EXPECT_EQ(f->Note, t->Note);
        EXPECT_TRUE(f->Frames == t->Frames);
    } else if (!t && !f) {
        EXPECT_EQ(f.error().message, t.error().message);
    }
    return t;
}

}  // namespace

TEST(ReadWt, Encodings) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::size_t frameSize;
        std::size_t frames;
        std::string note;
        double within;
    };
    // In the flags, 0x4 marks integers instead of floats, 0x8 with it the full 16-bit range, and
    // 0x10 goes with text after the samples, which must not be taken for sound. In the last case
    // the header's 2 frames of 2048 are the same 4096 samples as 4 of 1024.
    const std::vector<Case> cases = {
        {"float, 2048", wtFile(2048, 2, 0, float32(frames(2048, 2))), 0, 2, "", 0},
        {"float, 1024", wtFile(1024, 3, 0, float32(frames(1024, 3))), 0, 3, "1024-sample frames resampled to 2048",
         1e-5},
        {"float, 4096, with text after", [] {
             auto b = wtFile(4096, 2, 0x10, float32(frames(4096, 2)));
             for (char ch : std::string("<wt/>")) b.push_back(std::uint8_t(ch));
             b.push_back(0);
             return b;
         }(),
         0, 2, "4096-sample frames resampled to 2048", 1e-5},
        {"15-bit integers, 256", wtFile(256, 4, 0x4, int16Of(frames(256, 4), 16384)), 0, 4,
         "256-sample frames resampled to 2048", 2e-4},
        {"16-bit integers, 512", wtFile(512, 2, 0x4 | 0x8, int16Of(frames(512, 2), 32768)), 0, 2,
         "512-sample frames resampled to 2048", 1e-4},
        {"a frame size asked for", wtFile(2048, 2, 0, float32(frames(1024, 4))), 1024, 4,
         "1024-sample frames resampled to 2048", 1e-5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto t = readWtBoth(c.bytes, c.frameSize);
        ASSERT_TRUE(t) << t.error().message;
        EXPECT_EQ(t->Note, c.note);
        // expectWaves tests for strictly less, so a bound of 0 would fail even on a perfect match;
        // 1e-7 is the least allowed.
        expectWaves(*t, c.frames, std::max(c.within, 1e-7));
    }

    // More frames than a table holds: the first 256 of 300 tiny ones.
    std::vector<float> many;
    // Two equal samples make a constant frame, which resampling leaves constant. Frame 255 must
    // therefore hold 255 / 300 = 0.85 throughout, which shows that the first frames are kept and
    // not the last.
    for (int f = 0; f < 300; ++f) many.insert(many.end(), {float(f) / 300, float(f) / 300});
    auto t = readWtBoth(wtFile(2, 300, 0, float32(many)));
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(t->Note, "2-sample frames resampled to 2048; the first 256 of its 300 frames kept");
    ASSERT_EQ(t->Frames.size(), 256u);
    EXPECT_NEAR(t->Frames[255][1000], 255.0 / 300, 1e-6);
}

TEST(ReadWt, DamagedFilesAreRefused) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::string message;
    };
    const auto two = float32(frames(256, 2));
    // The count of frames present takes in whole ones only: 4 bytes short of two frames leaves 1.
    // The absurd count asks for about 1 GiB and must be refused by comparing it with the bytes
    // there. A marker that is neither kind ends in the WAV reader's message.
    const std::vector<Case> cases = {
        {"short header", {'v', 'a', 'w', 't', 0, 1, 0}, "a damaged .wt file (its header is short)"},
        {"frame size 0", wtFile(0, 1, 0, {}),
         "a damaged .wt file (its frame size is 0; a power of two from 2 to 4096 is read)"},
        {"frame size 1", wtFile(1, 1, 0, {0, 0, 0, 0}),
         "a damaged .wt file (its frame size is 1; a power of two from 2 to 4096 is read)"},
        {"frame size 3", wtFile(3, 1, 0, float32({0, 0, 0})),
         "a damaged .wt file (its frame size is 3; a power of two from 2 to 4096 is read)"},
        {"frame size 8192", wtFile(8192, 1, 0, float32(std::vector<float>(8192))),
         "a damaged .wt file (its frame size is 8192; a power of two from 2 to 4096 is read)"},
        {"absurd frame size", wtFile(0xFFFFFFFF, 65535, 0, {}),
         "a damaged .wt file (its frame size is 4294967295; a power of two from 2 to 4096 is read)"},
        {"no frames", wtFile(256, 0, 0, two), "a damaged .wt file (it holds no frames)"},
        {"cut in the second frame", wtFile(256, 2, 0, std::vector<std::uint8_t>(two.begin(), two.end() - 4)),
         "a damaged .wt file (its samples end early: 1 of its 2 frames are there)"},
        {"integers cut", wtFile(256, 3, 0x4, int16Of(frames(256, 2), 16384)),
         "a damaged .wt file (its samples end early: 2 of its 3 frames are there)"},
        {"absurd count", wtFile(4096, 65535, 0, two),
         "a damaged .wt file (its samples end early: 0 of its 65535 frames are there)"},
        {"neither kind", text("vawx and more"), "not a WAV file"},
    };
    for (const auto& c : cases) {
        auto t = readWtBoth(c.bytes);
        ASSERT_FALSE(t) << c.what;
        EXPECT_EQ(t.error().message, c.message) << c.what;
    }
    // Called directly, the .wt reader has a message of its own. The text is as long as a .wt
    // header, so it is the marker that fails, not the length.
    EXPECT_EQ(readWt(text("RIFF....WAVE")).error().message, "not a .wt file");
}

TEST(ReadWt, ChosenByContentNotByName) {
    TempDir dir;
    auto wt = wtFile(1024, 3, 0, float32(frames(1024, 3)));
    auto wav = riff({{"fmt ", fmtBody(3, 1, 32)}, {"data", float32(frames(2048, 2))}});
    // The names are swapped on purpose: wavetable data under .wav and a WAV under .wt. The two
    // frame counts, 3 and 2, tell the results apart.
    zbtest::writeBytes(dir / "a.wav", wt);
    zbtest::writeBytes(dir / "b.wt", wav);
    auto a = readWavetableFile(dir / "a.wav");
    ASSERT_TRUE(a) << a.error().message;
    expectWaves(*a, 3);
    auto b = readWavetableFile(dir / "b.wt");
    ASSERT_TRUE(b) << b.error().message;
    expectWaves(*b, 2);
    // Devices are refused before anything is read.
    auto z = readWavetableFile(fs::path("/dev/zero"));
    ASSERT_FALSE(z);
    EXPECT_EQ(z.error().message, "/dev/zero is not a file");
}
