// TLossConcealer: fills the 20 ms holes of lost packets by repeating the last pitch period of what was
// heard, fading to silence over 80 ms, and blends the first frame after a loss into the repetition.
#pragma once

#include <array>
#include <cstdint>

#include "client/voice/Codec.h"

namespace vela::voice {

class TLossConcealer {
public:
    // A decoded frame of 160 samples that is about to be played; after a loss its start is blended
    // with the continuation of the repetition, so the way back makes no click.
    void Good(int16_t* frame);
    // Writes 160 samples standing in for a missing frame.
    void Conceal(int16_t* frame);
    void Reset();
    // Frames concealed one after another up to now.
    int Run() const { return FRun; }

private:
    static constexpr int kHistory = 2 * kFrameSamples;
    static constexpr int kBlend = 40;  // samples of the blend into a good frame (5 ms)
    int FindPitch() const;
    int16_t Next(double gain);

    std::array<int16_t, kHistory> FHistory{};
    bool FHaveHistory = false;
    int FRun = 0;
    int FPitch = 0;
    int FPhase = 0;
};

}  // namespace vela::voice
