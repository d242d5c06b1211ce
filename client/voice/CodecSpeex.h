// Speex narrowband codec (payload 110) on the Speex library loaded at run time ("libspeex.so.1").
#pragma once

#include <memory>

#include "client/voice/Codec.h"

namespace vela::voice {

struct TSpeexApi;

// The run-time loaded Speex library; loading is tried once, on first use.
class TSpeexLibrary {
public:
    static TSpeexLibrary& Instance();
    bool Loaded() const { return FApi != nullptr; }
    const TSpeexApi& Api() const { return *FApi; }

private:
    TSpeexLibrary();
    std::unique_ptr<TSpeexApi> FApi;
};

// Encoder settings of the phone's Speex codec: variable bit rate at quality 10.
struct TSpeexSettings {
    int quality = 10;  // the constant-rate quality, also the starting point of VBR
    bool vbr = true;   // variable bit rate: quiet frames cost fewer bits
    float vbrQuality = 10.0f;
};

// Narrowband, 8000 Hz; no perceptual enhancement in the decoder.
class TCodecSpeex : public IAudioCodec {
public:
    explicit TCodecSpeex(const TSpeexSettings& settings = {});
    ~TCodecSpeex() override;
    TCodecSpeex(const TCodecSpeex&) = delete;
    TCodecSpeex& operator=(const TCodecSpeex&) = delete;

    int GetId() const override { return kPayloadSpeex; }
    int Decode(const uint8_t* data, int16_t* samples, int length) override;
    int Encode(const int16_t* samples, uint8_t* data) override;
    int Conceal(int16_t* samples) override;

private:
    struct TState;
    std::unique_ptr<TState> FState;
};

}  // namespace vela::voice
