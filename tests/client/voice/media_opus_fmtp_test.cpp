// The far end's Opus fmtp: read as RFC 7587 states it, and followed by the encoder: the audio bandwidth
// no wider than it plays (in the packets' own TOC), and FEC copies only for a far end that uses them.
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "client/voice/CodecOpus.h"
#include "client/voice/OpusFmtp.h"
#include "client/voice/RtpPacket.h"
#include "client/voice/RtpSession.h"

using namespace vela::voice;

namespace {

TEST(OpusFmtp, ParametersAreReadWithTheirDefaultsAndRanges) {
    const TOpusFmtp defaults;
    EXPECT_EQ(defaults.maxPlaybackRate, 48000);
    EXPECT_EQ(defaults.spropMaxCaptureRate, 48000);
    EXPECT_FALSE(defaults.useInbandFec) << "RFC 7587: assumed 0 when not stated";
    const struct {
        const char* text;
        int playback, capture, bitrate;
        bool fec, stereo, spropStereo, cbr, dtx;
    } cases[] = {
        {"", 48000, 48000, 0, false, false, false, false, false},
        {"maxplaybackrate=8000", 8000, 48000, 0, false, false, false, false, false},
        // as softphones write it: several items, blanks after ';', names in other letter cases
        {"maxplaybackrate=16000; sprop-maxcapturerate=16000; useinbandfec=1", 16000, 16000, 0, true, false,
         false, false, false},
        {"MaxPlaybackRate=24000;USEINBANDFEC=1;stereo=1;sprop-stereo=1;cbr=1;usedtx=1", 24000, 48000, 0, true,
         true, true, true, true},
        {"maxaveragebitrate=20000;useinbandfec=0", 48000, 48000, 20000, false, false, false, false, false},
        // out of range: held to the range; malformed: the default stays
        {"maxplaybackrate=4000;sprop-maxcapturerate=96000", 8000, 48000, 0, false, false, false, false,
         false},
        {"maxaveragebitrate=1000", 48000, 48000, 6000, false, false, false, false, false},
        {"maxplaybackrate=8k;useinbandfec=yes;stereo=2", 48000, 48000, 0, false, false, false, false, false},
        {"maxplaybackrate;=8000;;useinbandfec=1;", 48000, 48000, 0, true, false, false, false, false},
        {"x-maxplaybackrate=8000; ptime=20; minptime=10", 48000, 48000, 0, false, false, false, false, false},
        // the last of a repeated parameter counts
        {"maxplaybackrate=8000;maxplaybackrate=12000", 12000, 48000, 0, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const TOpusFmtp fmtp = ParseOpusFmtp(c.text);
        EXPECT_EQ(fmtp.maxPlaybackRate, c.playback);
        EXPECT_EQ(fmtp.spropMaxCaptureRate, c.capture);
        EXPECT_EQ(fmtp.maxAverageBitrate, c.bitrate);
        EXPECT_EQ(fmtp.useInbandFec, c.fec);
        EXPECT_EQ(fmtp.stereo, c.stereo);
        EXPECT_EQ(fmtp.spropStereo, c.spropStereo);
        EXPECT_EQ(fmtp.cbr, c.cbr);
        EXPECT_EQ(fmtp.useDtx, c.dtx);
    }
}

constexpr int kFrame = FrameSamplesAt(kWidebandRate);

// Speech-like frames with energy up to 7 kHz, so a wideband encoder has reason to code it all.
std::vector<std::vector<int16_t>> BroadFrames(int count) {
    std::vector<std::vector<int16_t>> frames;
    double low = 0, high = 0;
    for (int f = 0; f < count; ++f) {
        std::vector<int16_t> frame(kFrame);
        const double hz = 200 + (f * 97) % 300, highHz = 5000 + (f * 331) % 2000;
        for (auto& s : frame) {
            low += 2 * std::numbers::pi * hz / kWidebandRate;
            high += 2 * std::numbers::pi * highHz / kWidebandRate;
            s = static_cast<int16_t>(6000 * std::sin(low) + 4000 * std::sin(high));
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

// The widest bandwidth the packets' TOC bytes name, past the encoder's first frames.
int WidestBandwidth(const std::vector<std::vector<uint8_t>>& payloads) {
    int widest = 0;
    for (size_t i = 5; i < payloads.size(); ++i)
        widest = std::max(widest, opus_packet_get_bandwidth(payloads[i].data()));
    return widest;
}

TEST(OpusFmtp, TheEncodedBandwidthIsNoWiderThanTheFarEndPlays) {
    const struct {
        const char* fmtp;
        int bandwidth;
    } cases[] = {
        {"maxplaybackrate=8000", OPUS_BANDWIDTH_NARROWBAND},
        {"maxplaybackrate=12000; useinbandfec=1", OPUS_BANDWIDTH_MEDIUMBAND},
        {"maxplaybackrate=16000", OPUS_BANDWIDTH_WIDEBAND},
        // a far end that plays wider still gets what we capture: wideband
        {"", OPUS_BANDWIDTH_WIDEBAND},
        {"maxplaybackrate=48000", OPUS_BANDWIDTH_WIDEBAND},
    };
    const auto frames = BroadFrames(40);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fmtp);
        TCodecOpus codec;
        codec.FollowFarEnd(c.fmtp);
        std::vector<std::vector<uint8_t>> payloads;
        for (const auto& frame : frames) {
            std::vector<uint8_t> payload(1024);
            payload.resize(size_t(std::max(codec.Encode(frame.data(), payload.data()), 0)));
            ASSERT_FALSE(payload.empty());
            payloads.push_back(std::move(payload));
        }
        EXPECT_EQ(WidestBandwidth(payloads), c.bandwidth);
    }
    EXPECT_EQ(OpusMaxBandwidthFor(24000), OPUS_BANDWIDTH_SUPERWIDEBAND);
    EXPECT_EQ(OpusMaxBandwidthFor(44100), OPUS_BANDWIDTH_FULLBAND);
}

struct TWire : IRtpSender {
    std::vector<std::vector<uint8_t>> payloads;
    void SendRtp(const uint8_t* data, int length) override {
        if (auto packet = ParseRtp(data, size_t(length)))
            payloads.emplace_back(packet->payload, packet->payload + packet->payloadLength);
    }
};

struct TQuiet : IRtpSessionEvents {
    void OnMediaDtmf(char) override {}
    void OnMediaSilence() override {}
    void OnMediaStopPlaying() override {}
    bool MediaCallActive() override { return true; }
};

// The session's codec follows the fmtp it is set with; set without one it stays wideband as made.
TEST(OpusFmtp, TheSessionSendsAtTheBandwidthTheFarEndPlays) {
    RegisterStandardCodecs();
    const auto frames = BroadFrames(30);
    auto sendAll = [&](std::optional<std::string_view> fmtp) {
        int64_t now = 1'000'000;
        TQuiet events;
        TWire wire;
        TRtpSession session(&events, [&now] { return now; });
        session.SetCodec(kPayloadOpus, fmtp);
        session.SetSender(&wire);
        for (const auto& frame : frames) {
            session.OnMicrophone(frame.data(), kFrame);
            now += 20;
        }
        EXPECT_EQ(wire.payloads.size(), frames.size());
        return WidestBandwidth(wire.payloads);
    };
    EXPECT_EQ(sendAll("maxplaybackrate=8000;useinbandfec=1"), OPUS_BANDWIDTH_NARROWBAND);
    EXPECT_EQ(sendAll(std::nullopt), OPUS_BANDWIDTH_WIDEBAND);
}

}  // namespace
