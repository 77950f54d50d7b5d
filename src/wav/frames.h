// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How a stream of mono samples is cut into a table's frames, shared by the
// readers of every wavetable format: whole frames of the file's frame size,
// at most frameLimit of them, each resampled to frameLen when its size
// differs.
#include <cstddef>
#include <span>
#include <string>

#include "wav/table.h"

namespace zb {

struct frameCut {
    std::size_t frameSize = frameLen;  // samples of one frame in the file
    std::size_t samples = 0;           // mono samples the file holds
    std::size_t whole = 0;             // frames taken
    std::size_t taken() const { return whole * frameSize; }
};

frameCut cutOf(std::size_t samples, std::size_t frameSize);

// Joins a piece of a table's note to the pieces before it.
void addNote(std::string& note, const std::string& piece);

// The note's pieces telling what the cut did: resampling, samples left out,
// frames left out.
void noteCut(std::string& note, const frameCut& c);

// The table of c.taken() samples.
table tableOf(std::span<const float> samples, const frameCut& c, std::string note);

}  // namespace zb
