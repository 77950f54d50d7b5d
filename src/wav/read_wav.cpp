#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

#include "wav/wav.h"

namespace zb {

namespace {

std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

struct Pcm8 {
    static constexpr int size = 1;
    static double get(const std::uint8_t* p) { return (double(p[0]) - 128.0) * 0.0078125; }
};
struct Pcm16 {
    static constexpr int size = 2;
    static double get(const std::uint8_t* p) { return double(std::int16_t(u16(p))) * 0.000030517578125; }
};
struct Pcm24 {
    static constexpr int size = 3;
    static double get(const std::uint8_t* p) {
        std::int32_t v = std::int32_t(std::uint32_t(p[0]) << 8 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 24) >> 8;
        return double(v) * 1.1920928955078125e-7;
    }
};
struct Pcm32 {
    static constexpr int size = 4;
    static double get(const std::uint8_t* p) { return double(std::int32_t(u32(p))) * 4.656612873077393e-10; }
};
struct Float32 {
    static constexpr int size = 4;
    static double get(const std::uint8_t* p) { return double(std::bit_cast<float>(u32(p))); }
};
struct Float64 {
    static constexpr int size = 8;
    static double get(const std::uint8_t* p) {
        std::uint64_t v = std::uint64_t(u32(p)) | (std::uint64_t(u32(p + 4)) << 32);
        return std::bit_cast<double>(v);
    }
};

template <class D>
void mix(const std::uint8_t* data, int channels, std::vector<frame>& frames) {
    const std::size_t stride = std::size_t(channels) * D::size;
    const double divisor = channels;
    const std::uint8_t* p = data;
    for (auto& fr : frames) {
        for (int j = 0; j < frameLen; ++j, p += stride) {
            double sum;
            if (channels == 1) {
                sum = D::get(p);
            } else {
                sum = 0;
                for (int c = 0; c < channels; ++c) sum += D::get(p + c * D::size);
                sum /= divisor;
            }
            // NaN and infinities would break every consumer; a double beyond
            // the float range becomes one only here, so test after rounding.
            const float v = static_cast<float>(sum);
            fr[j] = std::isfinite(v) ? v : 0.0f;
        }
    }
}

}  // namespace

Result<table> readWav(std::span<const std::uint8_t> in) {
    const std::size_t n = in.size();
    if (n < 12 || std::memcmp(in.data(), "RIFF", 4) != 0 || std::memcmp(in.data() + 8, "WAVE", 4) != 0)
        return fail("not a WAV file");

    std::optional<std::span<const std::uint8_t>> data;
    bool haveFmt = false;
    unsigned format = 0, channels = 0, bits = 0;

    std::size_t pos = 12;
    while (n - pos >= 8) {
        const std::uint8_t* h = in.data() + pos;
        std::size_t usable = std::min<std::size_t>(u32(h + 4), n - pos - 8);
        const std::uint8_t* body = h + 8;
        if (std::memcmp(h, "data", 4) == 0) {
            data = std::span<const std::uint8_t>(body, usable);
        } else if (std::memcmp(h, "fmt ", 4) == 0) {
            if (usable < 16) return fail("a damaged WAV (its format chunk is short)");
            haveFmt = true;
            format = u16(body);
            channels = u16(body + 2);
            bits = u16(body + 14);
            if (format == 65534 && usable >= 26) format = u16(body + 24);
        }
        pos += 8 + usable + (usable & 1);
        if (pos > n) break;
    }

    if (!haveFmt || channels == 0 || !data) return fail("a damaged WAV (no format or no sound data)");

    int kind = 0;  // index into the decoders below
    if (format == 1 && bits == 8) kind = 1;
    else if (format == 1 && bits == 16) kind = 2;
    else if (format == 1 && bits == 24) kind = 3;
    else if (format == 1 && bits == 32) kind = 4;
    else if (format == 3 && bits == 32) kind = 5;
    else if (format == 3 && bits == 64) kind = 6;
    if (kind == 0)
        return fail(fmt::format("a WAV format this app doesn't read (format {}, {}-bit): save it as 16, 24 or 32-bit",
                                format, bits));

    const std::size_t sampleFrameSize = std::size_t(channels) * bits / 8;
    const std::size_t sampleFrames = data->size() / sampleFrameSize;
    std::size_t whole = sampleFrames / frameLen;
    if (whole == 0)
        return fail(fmt::format("shorter than one wavetable frame ({} samples; a frame is {})", sampleFrames,
                                frameLen));

    table t;
    std::string& note = t.Note;
    auto piece = [&note](const std::string& s) {
        if (!note.empty()) note += "; ";
        note += s;
    };
    if (channels > 1) piece(fmt::format("{} channels mixed to mono", channels));
    if (sampleFrames % frameLen != 0)
        piece(fmt::format("its last {} samples (part of a frame) left out", sampleFrames % frameLen));
    if (whole > frameLimit) {
        piece(fmt::format("the first {} of its {} frames kept", frameLimit, whole));
        whole = frameLimit;
    }

    t.Frames.resize(whole);
    const std::uint8_t* d = data->data();
    const int ch = static_cast<int>(channels);
    switch (kind) {
        case 1: mix<Pcm8>(d, ch, t.Frames); break;
        case 2: mix<Pcm16>(d, ch, t.Frames); break;
        case 3: mix<Pcm24>(d, ch, t.Frames); break;
        case 4: mix<Pcm32>(d, ch, t.Frames); break;
        case 5: mix<Float32>(d, ch, t.Frames); break;
        case 6: mix<Float64>(d, ch, t.Frames); break;
    }
    return t;
}

}  // namespace zb
