// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The pitch of a sound hop by hop, from McLeod's normalised square
// difference (an autocorrelation normalised per lag): coarse in time but
// cheap enough for a minute of sound in a fraction of a second. Octave
// errors are left to the caller, which sees the whole track.
#include <span>
#include <vector>

namespace zb {

constexpr double lowestPitch = 30;
constexpr double highestPitch = 2000;

struct pitchPoint {
    double Time;     // the hop's centre, in samples
    double Hz;       // 0 when no period between the limits was found
    double Clarity;  // the normalised correlation at the period, up to 1
    double Level;    // root mean square of the hop's samples
};

// One point every hop of at least 10 ms (longer for long sounds, so that a
// sound never has more than about 3000 hops).
std::vector<pitchPoint> trackPitch(std::span<const float> samples, double rate);

}  // namespace zb
