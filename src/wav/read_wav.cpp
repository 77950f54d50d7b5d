// SPDX-License-Identifier: GPL-3.0-or-later
#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "platform/files.h"

#include "wav/frames.h"
#include "wav/resample.h"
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

// Mixes count sample frames of the sound data to mono floats.
template <class D>
void mix(const std::uint8_t* data, int channels, std::size_t count, float* out) {
    const std::size_t stride = std::size_t(channels) * D::size;
    const double divisor = channels;
    const std::uint8_t* p = data;
    for (std::size_t i = 0; i < count; ++i, p += stride) {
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
        out[i] = std::isfinite(v) ? v : 0.0f;
    }
}

// kind is an index into the decoders, as kindOf gives it.
void mixKind(int kind, const std::uint8_t* data, int channels, std::size_t count, float* out) {
    switch (kind) {
        case 1: mix<Pcm8>(data, channels, count, out); break;
        case 2: mix<Pcm16>(data, channels, count, out); break;
        case 3: mix<Pcm24>(data, channels, count, out); break;
        case 4: mix<Pcm32>(data, channels, count, out); break;
        case 5: mix<Float32>(data, channels, count, out); break;
        case 6: mix<Float64>(data, channels, count, out); break;
    }
}

}  // namespace

Status checkFrameSize(std::size_t frameSize) {
    if (frameSize != 0 && (frameSize < minPeriod || frameSize > maxPeriod))
        return fail(fmt::format("a frame size must be from {} to {} samples", minPeriod, maxPeriod));
    return {};
}

Status checkAskedFrameSize(long long frameSize) {
    if (frameSize < static_cast<long long>(minFrameSizeAsked) || frameSize > static_cast<long long>(maxPeriod))
        return fail(fmt::format("the frame size must be a whole number of samples from {} to {}", minFrameSizeAsked,
                                maxPeriod));
    return {};
}

namespace {

constexpr std::size_t chunkLimit = 1 << 20;

// What the chunk walk finds: the format and where the sound data lies.
struct wavShape {
    unsigned format = 0, channels = 0, bits = 0;
    std::uint32_t rate = 0;
    std::size_t dataAt = 0, dataSize = 0;
    std::size_t declaredFrame = 0;  // the frame size a clm or srge chunk gives; 0: none
};

Status declare(wavShape& w, const char* chunk, std::uint64_t size) {
    if (size < minPeriod || size > maxPeriod)
        return fail(fmt::format("a damaged WAV (its {} chunk declares frames of {} samples; {} to {} are read)", chunk,
                                size, minPeriod, maxPeriod));
    w.declaredFrame = static_cast<std::size_t>(size);
    return {};
}

// The frame size of a clm chunk, as wavetable synths write it: "<!>" and
// the size in digits, then anything. Text of another form says nothing.
Status readClm(wavShape& w, const std::uint8_t* body, std::size_t size) {
    if (size < 4 || std::memcmp(body, "<!>", 3) != 0 || body[3] < '0' || body[3] > '9') return {};
    std::uint64_t v = 0;
    // Ten digits are enough to tell any size too large.
    for (std::size_t i = 3; i < size && i < 13 && body[i] >= '0' && body[i] <= '9'; ++i) v = v * 10 + (body[i] - '0');
    return declare(w, "clm", v);
}

// The chunk walk over n bytes; peek(pos, len) gives len bytes at pos (the
// caller has checked that they exist), or null when they can't be read.
template <class Peek>
Result<wavShape> walk(std::size_t n, Peek&& peek) {
    const std::uint8_t* h = n >= 12 ? peek(0, 12) : nullptr;
    if (!h || std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVE", 4) != 0) return fail("not a WAV file");

    wavShape w;
    bool haveFmt = false, haveData = false;
    std::size_t pos = 12;
    // Real files have a handful of chunks; a file of millions of empty ones
    // would only take time, so the walk ends there.
    for (std::size_t chunks = 0; n - pos >= 8 && chunks < chunkLimit; ++chunks) {
        h = peek(pos, 8);
        if (!h) return fail("not a WAV file");
        std::size_t usable = std::min<std::size_t>(u32(h + 4), n - pos - 8);
        if (std::memcmp(h, "data", 4) == 0) {
            haveData = true;
            w.dataAt = pos + 8;
            w.dataSize = usable;
        } else if (std::memcmp(h, "fmt ", 4) == 0) {
            if (usable < 16) return fail("a damaged WAV (its format chunk is short)");
            const std::uint8_t* body = peek(pos + 8, std::min<std::size_t>(usable, 26));
            if (!body) return fail("not a WAV file");
            haveFmt = true;
            w.format = u16(body);
            w.channels = u16(body + 2);
            w.rate = u32(body + 4);
            w.bits = u16(body + 14);
            if (w.format == 65534 && usable >= 26) w.format = u16(body + 24);
        } else if (std::memcmp(h, "clm ", 4) == 0) {
            const std::size_t size = std::min<std::size_t>(usable, 16);
            const std::uint8_t* body = size ? peek(pos + 8, size) : nullptr;
            if (size && !body) return fail("not a WAV file");
            if (auto st = readClm(w, body, size); !st) return fail(st.error());
        } else if (std::memcmp(h, "srge", 4) == 0) {
            // Two numbers: the chunk's version, then the frame size.
            if (usable < 8) return fail("a damaged WAV (its srge chunk is short)");
            const std::uint8_t* body = peek(pos + 8, 8);
            if (!body) return fail("not a WAV file");
            if (auto st = declare(w, "srge", u32(body + 4)); !st) return fail(st.error());
        }
        pos += 8 + usable + (usable & 1);
        if (pos > n) break;
    }
    if (!haveFmt || w.channels == 0 || !haveData) return fail("a damaged WAV (no format or no sound data)");
    return w;
}

// How the sound data is decoded and how much of it is used.
struct wavPlan {
    int kind = 0;  // index into the decoders of mixKind
    std::size_t sampleFrameSize = 0;
    frameCut cut;
    // The bytes of sound data that the frames taken use.
    std::size_t needed() const { return cut.taken() * sampleFrameSize; }
};

Result<int> kindOf(const wavShape& w) {
    const unsigned format = w.format, bits = w.bits;
    int kind = 0;
    if (format == 1 && bits == 8) kind = 1;
    else if (format == 1 && bits == 16) kind = 2;
    else if (format == 1 && bits == 24) kind = 3;
    else if (format == 1 && bits == 32) kind = 4;
    else if (format == 3 && bits == 32) kind = 5;
    else if (format == 3 && bits == 64) kind = 6;
    if (kind == 0)
        return fail(fmt::format("a WAV format this app doesn't read (format {}, {}-bit): save it as 16, 24 or 32-bit",
                                format, bits));
    return kind;
}

// The frame size asked for wins over the one the file declares.
Result<wavPlan> planOf(const wavShape& w, std::size_t frameSize) {
    if (auto st = checkFrameSize(frameSize); !st) return fail(st.error());
    wavPlan p;
    auto kind = kindOf(w);
    if (!kind) return fail(kind.error());
    p.kind = *kind;
    p.sampleFrameSize = std::size_t(w.channels) * w.bits / 8;
    const std::size_t size = frameSize ? frameSize : w.declaredFrame ? w.declaredFrame : std::size_t(frameLen);
    p.cut = cutOf(w.dataSize / p.sampleFrameSize, size);
    if (p.cut.whole == 0)
        return fail(fmt::format("shorter than one wavetable frame ({} samples; a frame is {})", p.cut.samples, size));
    return p;
}

// data holds at least p.needed() bytes.
table decode(const wavShape& w, const wavPlan& p, const std::uint8_t* data) {
    std::string note;
    if (w.channels > 1) addNote(note, fmt::format("{} channels mixed to mono", w.channels));
    noteCut(note, p.cut);
    if (p.cut.frameSize == std::size_t(frameLen)) {
        // Straight into the frames: a table's worth of memory less to fill.
        table t;
        t.Note = std::move(note);
        t.Frames.resize(p.cut.whole);
        for (std::size_t f = 0; f < p.cut.whole; ++f)
            mixKind(p.kind, data + f * frameLen * p.sampleFrameSize, static_cast<int>(w.channels), frameLen,
                    t.Frames[f].data());
        return t;
    }
    std::vector<float> mono(p.cut.taken());
    mixKind(p.kind, data, static_cast<int>(w.channels), mono.size(), mono.data());
    return tableOf(mono, p.cut, std::move(note));
}

// How much of a WAV's sound is read whole.
struct soundPlan {
    int kind = 0;
    std::size_t sampleFrameSize = 0;
    std::size_t sampleFrames = 0;
    std::size_t needed() const { return sampleFrames * sampleFrameSize; }
};

Result<soundPlan> soundPlanOf(const wavShape& w) {
    auto kind = kindOf(w);
    if (!kind) return fail(kind.error());
    if (w.rate == 0) return fail("a damaged WAV (its sample rate is 0)");
    soundPlan p;
    p.kind = *kind;
    p.sampleFrameSize = std::size_t(w.channels) * w.bits / 8;
    p.sampleFrames = w.dataSize / p.sampleFrameSize;
    return p;
}

sound decodeSound(const wavShape& w, const soundPlan& p, const std::uint8_t* data) {
    sound s;
    s.Rate = w.rate;
    s.Channels = w.channels;
    s.Samples.resize(p.sampleFrames);
    mixKind(p.kind, data, static_cast<int>(w.channels), p.sampleFrames, s.Samples.data());
    return s;
}

// The chunk walk over a file, reading only the chunk headers and formats.
Result<wavShape> walkFile(const fileReader& file) {
    if (file.size() > std::numeric_limits<std::size_t>::max()) return fail("not a WAV file");
    const auto n = static_cast<std::size_t>(file.size());
    // The chunk headers are read through a window that moves forward.
    std::vector<std::uint8_t> window(1 << 16);
    std::size_t windowAt = 0, windowHas = 0;
    std::optional<Error> readError;
    auto peek = [&](std::size_t pos, std::size_t len) -> const std::uint8_t* {
        if (pos < windowAt || pos + len > windowAt + windowHas) {
            auto got = file.readAt(pos, window);
            if (!got) {
                readError = got.error();
                return nullptr;
            }
            windowAt = pos;
            windowHas = *got;
            if (len > windowHas) return nullptr;
        }
        return window.data() + (pos - windowAt);
    };
    auto w = walk(n, peek);
    if (readError) return fail(*readError);
    return w;
}

// Reads size bytes of sound data at offset, all of them or an error.
Result<std::vector<std::uint8_t>> readData(const fileReader& file, std::size_t at, std::size_t size) {
    std::vector<std::uint8_t> data(size);
    auto got = file.readAt(at, data);
    if (!got) return fail(got.error());
    // A file cut short while it was read.
    if (*got < data.size()) return fail("a damaged WAV (its sound data ends early)");
    return data;
}

}  // namespace

Result<table> readWav(std::span<const std::uint8_t> in, std::size_t frameSize) {
    auto w = walk(in.size(), [&](std::size_t pos, std::size_t) { return in.data() + pos; });
    if (!w) return fail(w.error());
    auto p = planOf(*w, frameSize);
    if (!p) return fail(p.error());
    return decode(*w, *p, in.data() + w->dataAt);
}

Result<table> readWavFile(const std::filesystem::path& path, std::size_t frameSize) {
    auto file = fileReader::open(path);
    if (!file) return fail(file.error());
    return readWavFile(*file, frameSize);
}

Result<table> readWavFile(const fileReader& file, std::size_t frameSize) {
    auto w = walkFile(file);
    if (!w) return fail(w.error());
    auto p = planOf(*w, frameSize);
    if (!p) return fail(p.error());
    if (p->needed() > importReadLimit && p->cut.frameSize == std::size_t(frameLen))
        return fail(fmt::format("this WAV has too many channels to import ({} channels of {} bits; at most {} MiB of "
                                "sound are read): mix it down to fewer channels first",
                                w->channels, w->bits, importReadLimit >> 20));
    if (p->needed() > importReadLimit)
        return fail(fmt::format("this WAV is too large to import in frames of {} samples ({} channels of {} bits; at "
                                "most {} MiB of sound are read): mix it down to fewer channels or read it in smaller "
                                "frames",
                                p->cut.frameSize, w->channels, w->bits, importReadLimit >> 20));
    auto data = readData(file, w->dataAt, p->needed());
    if (!data) return fail(data.error());
    return decode(*w, *p, data->data());
}

Result<sound> readWavSound(std::span<const std::uint8_t> in) {
    auto w = walk(in.size(), [&](std::size_t pos, std::size_t) { return in.data() + pos; });
    if (!w) return fail(w.error());
    auto p = soundPlanOf(*w);
    if (!p) return fail(p.error());
    return decodeSound(*w, *p, in.data() + w->dataAt);
}

Result<sound> readWavSoundFile(const fileReader& file) {
    auto w = walkFile(file);
    if (!w) return fail(w.error());
    auto p = soundPlanOf(*w);
    if (!p) return fail(p.error());
    if (p->needed() > importReadLimit)
        return fail(fmt::format("this WAV is too long to import ({} MiB of sound; at most {} MiB are read): shorten "
                                "it or mix it down to fewer channels first",
                                (p->needed() + (1 << 20) - 1) >> 20, importReadLimit >> 20));
    auto data = readData(file, w->dataAt, p->needed());
    if (!data) return fail(data.error());
    return decodeSound(*w, *p, data->data());
}

}  // namespace zb
