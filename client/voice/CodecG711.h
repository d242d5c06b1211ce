// G.711 codecs: µ-law (payload 0) and A-law (payload 8, converted through µ-law in both directions).
#pragma once

#include <cstdint>

#include "client/voice/Codec.h"

namespace vela::voice {

// µ-law with the zero-code trap: the encoder never emits 0x00 (it emits 0x02 instead).
uint8_t LinearToUlaw(int16_t sample);
int16_t UlawToLinear(uint8_t code);
// A-law <-> µ-law code conversion: each code maps to the code of the other law nearest in value.
uint8_t AlawToUlaw(uint8_t code);
uint8_t UlawToAlaw(uint8_t code);
// Plain A-law decoding (ITU-T G.711 values), used to build the conversion tables.
int16_t AlawToLinear(uint8_t code);

class TCodecPCMU : public IAudioCodec {
public:
    int GetId() const override { return kPayloadPCMU; }
    int Decode(const uint8_t* data, int16_t* samples, int length) override;
    int Encode(const int16_t* samples, uint8_t* data) override;
};

class TCodecPCMA : public IAudioCodec {
public:
    int GetId() const override { return kPayloadPCMA; }
    int Decode(const uint8_t* data, int16_t* samples, int length) override;
    int Encode(const int16_t* samples, uint8_t* data) override;
};

}  // namespace vela::voice
