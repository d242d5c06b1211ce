// Float estimates of the tone detector's Goertzel powers over a frame of 160 samples, each with a bound
// on how far it can lie from the power the double-precision filter computes. They are correlations
// with tabled cosines and sines, which vectorise (the filters' recurrence waits on itself at every
// sample): a frame whose decisions clear the bounds is decided by them, the rest by the exact filters.
#pragma once

#include <cstdint>
#include <memory>

namespace vela::voice {

constexpr int kToneFrameSamples = 160;

// One frame's samples as floats (each 16-bit value is one exactly) and the sum of their magnitudes.
struct TToneFrame {
    alignas(64) float samples[kToneFrameSamples];
    double magnitude = 0;
};
// What the tone tests read of a frame: its samples, and the same reduced to 8 bits (the high byte, as
// the silence test sees them).
struct TToneFrames {
    TToneFrame full;
    TToneFrame reduced;
};
void ToneFramesOf(const int16_t* samples, TToneFrames& frames);

// A power, and a bound on its distance from the exact filter's power of the same frame.
struct TToneEstimate {
    double power = 0;
    double error = 0;
};

// Filters at fixed frequencies; Scale multiplies every power (the detector's filters see the samples
// divided by 32767).
class TToneBank {
public:
    TToneBank(const double* hz, int count, double scale);
    int Count() const { return FCount; }
    // Filters First .. First + Count - 1.
    void Estimate(const TToneFrame& frame, int first, int count, TToneEstimate* out) const;

private:
    struct TFree {
        void operator()(float* p) const;
    };
    int FCount;
    double FScale;
    std::unique_ptr<float[], TFree> FTables;  // per filter: 160 cosines, then 160 sines; cache-line aligned
};

}  // namespace vela::voice
