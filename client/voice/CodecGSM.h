// GSM 06.10 full-rate codec (payload 3) on libgsm, RFC 3551 frames of 33 bytes, converted in pairs.
#pragma once

#include <array>
#include <cstdint>

#include "client/voice/Codec.h"

struct gsm_state;

namespace vela::voice {

constexpr int kGsmFrameBytes = 33;

// Frames are converted in pairs, so the codec adds one frame of delay each way: Encode returns the
// second frame of the previous pair while it collects the first of the next pair, and converts the
// pair when its second frame arrives (returning the pair's first frame). Decode works alike and
// always returns 320 bytes.
class TCodecGSM : public IAudioCodec {
public:
    TCodecGSM();
    ~TCodecGSM() override;
    TCodecGSM(const TCodecGSM&) = delete;
    TCodecGSM& operator=(const TCodecGSM&) = delete;

    int GetId() const override { return kPayloadGSM; }
    int Decode(const uint8_t* data, int16_t* samples, int length) override;
    int Encode(const int16_t* samples, uint8_t* data) override;

private:
    gsm_state* FEncoder;
    gsm_state* FDecoder;
    bool FEncodeSecond = false;  // the next Encode call brings the second frame of a pair
    bool FDecodeSecond = false;
    std::array<int16_t, kFrameSamples> FPendingPcm{};       // first frame of the pair being collected
    std::array<uint8_t, kGsmFrameBytes> FPendingPayload{};  // first payload of the pair being collected
    int FPendingLength = 0;
    std::array<uint8_t, kGsmFrameBytes> FEncodedSecond{};  // second encoded frame of the last pair
    std::array<int16_t, kFrameSamples> FDecodedSecond{};   // second decoded frame of the last pair
};

}  // namespace vela::voice
