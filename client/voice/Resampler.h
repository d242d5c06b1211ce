// TResampler: streaming sample-rate conversion of 16-bit mono audio in 20 ms frames (libspeexdsp), for
// the places where a call's audio meets a device, a clip or the tone detector at another rate.
#pragma once

#include <cstdint>

struct SpeexResamplerState_;

namespace vela::voice {

class TResampler {
public:
    TResampler(int fromRate, int toRate);
    ~TResampler();
    TResampler(const TResampler&) = delete;
    TResampler& operator=(const TResampler&) = delete;

    int FromRate() const { return FFromRate; }
    int ToRate() const { return FToRate; }
    // Converts Count input samples into Count·to/from output samples (the filter's state carries over
    // from frame to frame, so consecutive frames join without a seam); returns the samples written.
    int Process(const int16_t* in, int count, int16_t* out);
    // Forgets the past (a new stream).
    void Reset();

private:
    int FFromRate;
    int FToRate;
    SpeexResamplerState_* FState = nullptr;
};

}  // namespace vela::voice
