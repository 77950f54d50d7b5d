// SPDX-License-Identifier: GPL-3.0-or-later
#include "wav/frames.h"

#include <fmt/format.h>

#include <algorithm>

#include "wav/resample.h"

namespace zb {

// cutOf() counts the whole frames, noteCut() words what was changed or left out, and tableOf()
// copies or resamples the frames. frameSize must not be zero, as it is a divisor. With 5000
// samples and a frameSize of 2048, two frames fit (if frameLimit allows) and 904 samples remain.
frameCut cutOf(std::size_t samples, std::size_t frameSize) {
    frameCut c;
    c.frameSize = frameSize;
    c.samples = samples;
    c.whole = std::min<std::size_t>(samples / frameSize, frameLimit);
    return c;
}

void addNote(std::string& note, const std::string& piece) {
    if (!note.empty()) note += "; ";
    note += piece;
}

void noteCut(std::string& note, const frameCut& c) {
    if (c.frameSize != std::size_t(frameLen))
        addNote(note, fmt::format("{}-sample frames resampled to {}", c.frameSize, frameLen));
    // The remainder is that of the whole stream, so this piece and the next can both appear.
    if (c.samples % c.frameSize != 0)
        addNote(note, fmt::format("its last {} samples (part of a frame) left out", c.samples % c.frameSize));
    if (c.samples / c.frameSize > std::size_t(frameLimit))
        addNote(note, fmt::format("the first {} of its {} frames kept", frameLimit, c.samples / c.frameSize));
}

// `samples` must hold at least c.taken() samples; later ones are not read.
table tableOf(std::span<const float> samples, const frameCut& c, std::string note) {
    table t;
    t.Note = std::move(note);
    t.Frames.resize(c.whole);
    if (c.frameSize == std::size_t(frameLen)) {
        for (std::size_t f = 0; f < c.whole; ++f)
            std::copy_n(samples.begin() + f * frameLen, frameLen, t.Frames[f].begin());
        return t;
    }
    // One resampler serves all the frames, since they share one size.
    periodResampler r(c.frameSize, frameLen);
    for (std::size_t f = 0; f < c.whole; ++f) r.run(samples.subspan(f * c.frameSize, c.frameSize), t.Frames[f]);
    return t;
}

}  // namespace zb
