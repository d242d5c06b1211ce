// Opus mono at the rate it was made for through libopus: encoder for speech with in-band FEC, decoder with
// FEC and PLC.
#include "client/voice/CodecOpus.h"

#include <opus/opus.h>

#include <algorithm>
#include <stdexcept>

#include "client/voice/OpusFmtp.h"

namespace vela::voice {

namespace {

constexpr int kMaxEncoded = 1024;

}  // namespace

int OpusMaxBandwidthFor(int playbackRate) {
    if (playbackRate <= 8000) return OPUS_BANDWIDTH_NARROWBAND;
    if (playbackRate <= 12000) return OPUS_BANDWIDTH_MEDIUMBAND;
    if (playbackRate <= 16000) return OPUS_BANDWIDTH_WIDEBAND;
    if (playbackRate <= 24000) return OPUS_BANDWIDTH_SUPERWIDEBAND;
    return OPUS_BANDWIDTH_FULLBAND;
}

TCodecOpus::TCodecOpus(const TOpusSettings& settings)
    : FSettings(settings),
      FSampleRate(settings.sampleRate),
      FFrameSamples(FrameSamplesAt(settings.sampleRate)) {
    int error = OPUS_OK;
    FEncoder = opus_encoder_create(FSampleRate, 1, OPUS_APPLICATION_VOIP, &error);
    if (error != OPUS_OK || !FEncoder) throw std::runtime_error("Opus encoder could not be created.");
    FDecoder = opus_decoder_create(FSampleRate, 1, &error);
    if (error != OPUS_OK || !FDecoder) {
        opus_encoder_destroy(FEncoder);
        throw std::runtime_error("Opus decoder could not be created.");
    }
    opus_encoder_ctl(FEncoder, OPUS_SET_BITRATE(settings.bitrate));
    opus_encoder_ctl(FEncoder, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    opus_encoder_ctl(FEncoder, OPUS_SET_COMPLEXITY(settings.complexity));
    opus_encoder_ctl(FEncoder, OPUS_SET_INBAND_FEC(settings.inbandFec ? 1 : 0));
    opus_encoder_ctl(FEncoder, OPUS_SET_PACKET_LOSS_PERC(settings.lossPercent));
}

TCodecOpus::~TCodecOpus() {
    opus_encoder_destroy(FEncoder);
    opus_decoder_destroy(FDecoder);
}

// RFC 7587: useinbandfec defaults to 0, so a far end that states nothing gets no FEC copies; the other
// parameters default to what we would send anyway.
void TCodecOpus::FollowFarEnd(std::string_view text) {
    const TOpusFmtp fmtp = ParseOpusFmtp(text);
    opus_encoder_ctl(FEncoder, OPUS_SET_MAX_BANDWIDTH(OpusMaxBandwidthFor(fmtp.maxPlaybackRate)));
    opus_encoder_ctl(FEncoder, OPUS_SET_INBAND_FEC(FSettings.inbandFec && fmtp.useInbandFec ? 1 : 0));
    const int bitrate =
        fmtp.maxAverageBitrate > 0 ? std::min(FSettings.bitrate, fmtp.maxAverageBitrate) : FSettings.bitrate;
    opus_encoder_ctl(FEncoder, OPUS_SET_BITRATE(bitrate));
    opus_encoder_ctl(FEncoder, OPUS_SET_VBR(fmtp.cbr ? 0 : 1));
}

int TCodecOpus::Encode(const int16_t* samples, uint8_t* data) {
    const int bytes = opus_encode(FEncoder, samples, FFrameSamples, data, kMaxEncoded);
    return bytes > 0 ? bytes : 0;
}

int TCodecOpus::Decode(const uint8_t* data, int16_t* samples, int length) {
    if (length <= 0) return 0;
    // The longest Opus packet is 120 ms.
    const int count = opus_decode(FDecoder, data, length, samples, FSampleRate * 120 / 1000, 0);
    return count > 0 ? count * 2 : 0;
}

int TCodecOpus::Conceal(int16_t* samples) {
    const int count = opus_decode(FDecoder, nullptr, 0, samples, FFrameSamples, 0);
    return count == FFrameSamples ? FFrameSamples * 2 : 0;
}

// With decode_fec set, libopus rebuilds the frame before Next from Next's FEC copy, or conceals it when
// Next carries none; either way the decoder's state stays in step for Next itself.
int TCodecOpus::Recover(const uint8_t* next, int length, int16_t* samples) {
    if (!next || length <= 0) return 0;
    const int count = opus_decode(FDecoder, next, length, samples, FFrameSamples, 1);
    return count == FFrameSamples ? FFrameSamples * 2 : 0;
}

}  // namespace vela::voice
