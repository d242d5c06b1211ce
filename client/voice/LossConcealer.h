// TLossConcealer: fills the 20 ms holes of lost packets by repeating the last pitch period of what was
// heard, fading to silence over 80 ms, and blends the first frame after a loss into the repetition.
#pragma once

#include <array>
#include <cstdint>

#include "client/voice/Codec.h"

namespace vela::voice {

class TLossConcealer {
public:
    // The rate of the frames (8000 unless told); a change forgets what was heard.
    void SetSampleRate(int sampleRate);
    int FrameSamples() const { return FFrame; }
    // A decoded frame of 20 ms that is about to be played; after a loss its start is blended with the
    // continuation of the repetition, so the way back makes no click.
    void Good(int16_t* frame);
    // Writes 20 ms of samples standing in for a missing frame.
    void Conceal(int16_t* frame);
    void Reset();
    // Frames concealed one after another up to now.
    int Run() const { return FRun; }

private:
    int FindPitch() const;
    int16_t Next(double gain);

    int FRate = kSampleRate;
    int FFrame = kFrameSamples;
    int FHistoryLength = 2 * kFrameSamples;  // two frames
    int FBlend = kFrameSamples / 4;          // samples of the blend into a good frame (5 ms)
    std::array<int16_t, 2 * kMaxFrameSamples> FHistory{};
    bool FHaveHistory = false;
    int FRun = 0;
    int FPitch = 0;
    int FPhase = 0;
};

}  // namespace vela::voice
