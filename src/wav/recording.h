// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A recording of one pitched sound made into a wavetable: every frame is
// one period of the sound, taken in time order and spread evenly over its
// pitched part, resampled to frameLen samples with nothing but the sound's
// own harmonics, phase-aligned to the frame before it, without DC; the
// table peaks at 1. Works on its input only, so calls may run in parallel.
#include <vector>

#include "common/result.h"
#include "wav/table.h"
#include "wav/wav.h"

namespace zb {

struct recordingFrames {
    table Table;
    std::vector<double> Times;  // seconds from the start: each frame's middle
    double Hz = 0;              // the median pitch of the frames
};

// Fails, adding nothing, when the sound has no steady pitch between 30 Hz
// and 2 kHz (silence, noise, a chord) or too few periods of one.
Result<recordingFrames> framesFromRecording(const sound& s);
Result<table> tableFromRecording(const sound& s);
// The WAV file's whole sound (within importReadLimit), made into a table.
Result<table> tableFromRecordingFile(const fileReader& file);

}  // namespace zb
