// Audio codecs of the phone: the codec interface and the process-wide registry by RTP payload number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vela::voice {

// Linear PCM inside the phone: 16-bit signed, mono, in frames of 20 ms. A call runs at its codec's rate:
// 8000 Hz (160-sample frames) for G.711, GSM and Speex, 16000 Hz (320) for Opus.
constexpr int kSampleRate = 8000;
constexpr int kFrameSamples = 160;
constexpr int kFrameBytes = kFrameSamples * 2;
constexpr int kWidebandRate = 16000;
constexpr int kFrameMs = 20;
// The frame of the highest rate a device or clip may hand over (48 kHz).
constexpr int kMaxFrameSamples = 960;
// Room a decoder needs for its longest packet: 120 ms at 48 kHz.
constexpr int kMaxDecodedSamples = 5760;
constexpr int FrameSamplesAt(int sampleRate) {
    return sampleRate * kFrameMs / 1000;
}
// Opus's RTP timestamps count at 48 kHz whatever rate it runs at.
constexpr int kOpusRtpClockRate = 48000;

// RTP payload numbers of the codecs the phone speaks.
constexpr int kPayloadPCMU = 0;
constexpr int kPayloadGSM = 3;
constexpr int kPayloadPCMA = 8;
constexpr int kPayloadSpeex = 110;
constexpr int kPayloadOpus = 111;
// Telephone events (RFC 4733) count in the clock of the audio they go with: 101 beside the 8 kHz
// codecs, 102 beside Opus.
constexpr int kPayloadTelephoneEvent = 101;
constexpr int kPayloadTelephoneEvent48k = 102;

class IAudioCodec {
public:
    virtual ~IAudioCodec() = default;
    // The rate of the PCM it takes and gives.
    virtual int GetSampleRate() const { return kSampleRate; }
    // Samples per encoded frame: 20 ms at its rate.
    virtual int GetSampleCount() const { return FrameSamplesAt(GetSampleRate()); }
    // RTP payload number.
    virtual int GetId() const = 0;
    // RTP timestamp units per second.
    virtual int GetRtpClockRate() const { return kSampleRate; }
    // Decodes one payload into Samples (room for 2 bytes per payload byte, at least kMaxDecodedSamples);
    // returns the PCM bytes produced.
    virtual int Decode(const uint8_t* data, int16_t* samples, int length) = 0;
    // Encodes one frame of GetSampleCount samples into Data (room for at least 1024 bytes); returns payload
    // bytes.
    virtual int Encode(const int16_t* samples, uint8_t* data) = 0;
    // Writes the codec's own stand-in for one lost frame into Samples and returns its PCM bytes; 0 when
    // the codec has none (the phone then repeats and fades what it heard last).
    virtual int Conceal(int16_t* /*samples*/) { return 0; }
    // Rebuilds a lost frame from the redundant copy that Next, the packet after it, carries; returns its
    // PCM bytes, 0 when the codec keeps no such copy (then Conceal stands in).
    virtual int Recover(const uint8_t* /*next*/, int /*length*/, int16_t* /*samples*/) { return 0; }
    // Encodes as the far end's a=fmtp parameters for this codec ask (empty: it stated none, so the
    // defaults of the RTP format hold); codecs without such parameters have nothing to follow.
    virtual void FollowFarEnd(std::string_view /*fmtp*/) {}
};

using IAudioCodecPtr = std::shared_ptr<IAudioCodec>;
using TAudioCodecFactory = std::function<IAudioCodecPtr()>;

// Adds or replaces the factory for payload number Id.
void RegisterCodec(TAudioCodecFactory factory, int id);
bool CodecRegistered(int id);
// A new codec for payload number Id, or none.
IAudioCodecPtr CreateAudioCodec(int id);
// Payload numbers with a registered codec, in registration order.
std::vector<int> RegisteredCodecs();

// The SDP encoding name and clock rate of one of our payload numbers ("speex/8000"), empty when none.
std::string CodecRtpMap(int id);
// The a=fmtp parameters we state for one of our payload numbers, empty when none.
std::string CodecFmtp(int id);
// The RTP clock rate of one of our payload numbers (8000 when we do not know it).
int CodecClockRate(int id);
// The PCM rate a call with one of our payload numbers runs at (8000 when we do not know it).
int CodecSampleRate(int id);
// Our telephone-event payload number for an audio clock rate.
inline int TelephoneEventPayloadFor(int clockRate) {
    return clockRate == kOpusRtpClockRate ? kPayloadTelephoneEvent48k : kPayloadTelephoneEvent;
}
// Our payload number for an encoding name and clock rate (any letter case; a channel count after them
// is not compared), -1 when we have none.
int CodecByRtpMap(std::string_view nameAndRate);

// Registers Opus, PCMU, PCMA and GSM, and Speex when its library loads. Runs once; later calls do
// nothing.
void RegisterStandardCodecs();

}  // namespace vela::voice
