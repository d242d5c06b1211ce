// Opus (RFC 7587, "opus/48000/2") on libopus, run wideband at 16000 Hz: the RTP clock is 48 kHz,
// the encoder adds in-band FEC (a low-rate copy of each frame inside the next packet), and a lost
// frame is rebuilt from that copy when the next packet is already here, else by Opus's own concealment.
#pragma once

#include <cstdint>

#include "client/voice/Codec.h"

struct OpusEncoder;
struct OpusDecoder;

namespace vela::voice {

// Encoder settings of the phone's Opus codec.
struct TOpusSettings {
    int sampleRate = kWidebandRate;  // PCM in and out: 8000, 12000, 16000, 24000 or 48000
    int bitrate = 32000;    // bits per second: wideband SILK with room for the FEC copy (24000 blurs it)
    int lossPercent = 10;   // the loss the encoder expects: how strongly it protects each frame
    bool inbandFec = true;  // put the previous frame's low-rate copy into each packet
    int complexity = 5;     // 0..10; the upper half buys little for speech
};

// The widest Opus audio bandwidth (OPUS_BANDWIDTH_*) a far end playing at most PlaybackRate can use.
int OpusMaxBandwidthFor(int playbackRate);

class TCodecOpus : public IAudioCodec {
public:
    explicit TCodecOpus(const TOpusSettings& settings = {});
    ~TCodecOpus() override;
    TCodecOpus(const TCodecOpus&) = delete;
    TCodecOpus& operator=(const TCodecOpus&) = delete;

    int GetId() const override { return kPayloadOpus; }
    int GetSampleRate() const override { return FSampleRate; }
    int GetRtpClockRate() const override { return kOpusRtpClockRate; }
    // Decodes a packet of up to 120 ms; a damaged one gives 0 (the phone conceals it).
    int Decode(const uint8_t* data, int16_t* samples, int length) override;
    int Encode(const int16_t* samples, uint8_t* data) override;
    int Conceal(int16_t* samples) override;
    int Recover(const uint8_t* next, int length, int16_t* samples) override;
    // Audio bandwidth no wider than the far end plays, in-band FEC only when it uses it (and our settings
    // send it), the bitrate within its maxaveragebitrate, constant when it asks for cbr.
    void FollowFarEnd(std::string_view fmtp) override;

private:
    TOpusSettings FSettings;
    int FSampleRate;
    int FFrameSamples;
    OpusEncoder* FEncoder = nullptr;
    OpusDecoder* FDecoder = nullptr;
};

}  // namespace vela::voice
