// Opus: round trip at the wideband rate the phone runs it at, a lost frame rebuilt from the next packet's
// in-band FEC, damaged payloads, the rtpmap and fmtp we state, and the media session's 48 kHz RTP clock both
// ways.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "client/voice/Codec.h"
#include "client/voice/CodecOpus.h"
#include "client/voice/RtpPacket.h"
#include "client/voice/RtpSession.h"
#include "media_signal.h"

using namespace vela::voice;
using vela::voice::test::Correlation;

namespace {

using Frames = std::vector<std::vector<int16_t>>;
using Bytes = std::vector<uint8_t>;

constexpr int kRate = kWidebandRate;
constexpr int kFrame = FrameSamplesAt(kRate);

// Speech-like: every frame has a pitch and loudness of its own, so no concealment can guess a frame
// from the ones before it.
Frames ChangingTones(int frames) {
    Frames out;
    double phase = 0;
    for (int f = 0; f < frames; ++f) {
        const double hz = 180 + (f * 137) % 700;
        const double amplitude = 3000 + (f * 2311) % 9000;
        std::vector<int16_t> frame(kFrame);
        for (auto& s : frame) {
            phase += 2 * std::numbers::pi * hz / kRate;
            s = static_cast<int16_t>(amplitude * (std::sin(phase) + 0.3 * std::sin(3 * phase)));
        }
        out.push_back(std::move(frame));
    }
    return out;
}

std::vector<Bytes> EncodeAll(TCodecOpus& encoder, const Frames& frames) {
    std::vector<Bytes> packets;
    for (const auto& frame : frames) {
        Bytes payload(1024);
        const int bytes = encoder.Encode(frame.data(), payload.data());
        EXPECT_GT(bytes, 0);
        // Cut to the packet's length (erase never grows, so the optimiser sees no write past the end).
        payload.erase(payload.begin() + std::clamp(bytes, 0, int(payload.size())), payload.end());
        packets.push_back(std::move(payload));
    }
    return packets;
}

std::vector<int16_t> DecodeOne(TCodecOpus& decoder, const Bytes& packet) {
    std::vector<int16_t> pcm(kMaxDecodedSamples);
    const int bytes = decoder.Decode(packet.data(), pcm.data(), int(packet.size()));
    EXPECT_EQ(bytes, kFrame * 2);
    pcm.resize(kFrame);
    return pcm;
}

double ErrorEnergy(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    double e = 0;
    for (size_t i = 0; i < a.size(); ++i)
        e += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return e;
}

}  // namespace

TEST(Opus, RoundTripsSpeechAtTheWidebandRate) {
    const TOpusSettings settings;
    TCodecOpus encoder(settings), decoder;
    EXPECT_EQ(encoder.GetId(), kPayloadOpus);
    EXPECT_EQ(encoder.GetRtpClockRate(), 48000);
    EXPECT_EQ(encoder.GetSampleRate(), 16000);
    EXPECT_EQ(encoder.GetSampleCount(), 320);
    const Frames frames = ChangingTones(100);
    std::vector<int16_t> sent, heard;
    size_t total = 0;
    for (const auto& packet : EncodeAll(encoder, frames)) {
        total += packet.size();
        auto pcm = DecodeOne(decoder, packet);
        heard.insert(heard.end(), pcm.begin(), pcm.end());
    }
    for (const auto& f : frames)
        sent.insert(sent.end(), f.begin(), f.end());
    const double meanBytes = double(total) / double(frames.size());
    EXPECT_LE(meanBytes, settings.bitrate / 8.0 / 50 * 1.1) << "about the bit rate asked for";
    // The codec delays its output by a few milliseconds: the best alignment is compared.
    double best = 0;
    for (int lag = 0; lag < 200; ++lag)
        best = std::max(best, Correlation(sent.data() + 1000, heard.data() + 1000 + lag, 12000));
    std::printf("mean packet %.1f bytes, correlation %.3f\n", meanBytes, best);
    EXPECT_GT(best, 0.9);
}

// The frame lost in the middle is rebuilt from the FEC copy in the packet after it: much closer to what
// a lossless decoder heard than Opus's own concealment gets, and only when the sender put the copy in.
TEST(Opus, ALostFrameIsRebuiltFromTheNextPacketsFec) {
    const Frames frames = ChangingTones(60);
    constexpr int kLost = 40;
    // The rebuilt frame's error relative to its energy, and how alike the frame after it decodes.
    auto lossyError = [&](const TOpusSettings& settings, bool recover,
                          std::optional<std::string_view> farEndFmtp =
                              std::nullopt) -> std::pair<double, double> {
        TCodecOpus encoder(settings), reference, lossy;
        if (farEndFmtp) encoder.FollowFarEnd(*farEndFmtp);
        const auto packets = EncodeAll(encoder, frames);
        std::vector<int16_t> expected, rebuilt(kMaxDecodedSamples);
        for (int f = 0; f < kLost; ++f) {
            DecodeOne(reference, packets[f]);
            DecodeOne(lossy, packets[f]);
        }
        expected = DecodeOne(reference, packets[kLost]);
        const Bytes& next = packets[kLost + 1];
        const int bytes = recover ? lossy.Recover(next.data(), int(next.size()), rebuilt.data())
                                  : lossy.Conceal(rebuilt.data());
        EXPECT_EQ(bytes, kFrame * 2);
        rebuilt.resize(kFrame);
        const auto after = DecodeOne(lossy, next), afterExpected = DecodeOne(reference, next);
        return {ErrorEnergy(expected, rebuilt) /
                    std::max(1.0, ErrorEnergy(expected, std::vector<int16_t>(expected.size(), 0))),
                Correlation(after.data(), afterExpected.data(), kFrame)};
    };
    const auto [fec, fecAfter] = lossyError({}, true);
    const double plc = lossyError({}, false).first;
    const double noFecSent = lossyError({.inbandFec = false}, true).first;
    std::printf("relative error: FEC %.3f, concealment %.3f, no FEC sent %.3f; next frame %.3f\n", fec, plc,
                noFecSent, fecAfter);
    EXPECT_LT(fec, 0.3);
    EXPECT_LT(fec * 2, plc) << "concealment guesses from the frames before";
    EXPECT_LT(fec * 2, noFecSent) << "without the copy Recover can only conceal";
    EXPECT_GT(fecAfter, 0.8) << "the decoder goes on in step: the next frame decodes as the reference's";
    // The copies go only to a far end that states useinbandfec=1 (RFC 7587: 0 when not stated).
    const double farEndUsesFec = lossyError({}, true, "maxplaybackrate=16000;useinbandfec=1").first;
    const double farEndSaysNothing = lossyError({}, true, "maxplaybackrate=16000").first;
    const double farEndDeclines = lossyError({}, true, "useinbandfec=0").first;
    EXPECT_LT(farEndUsesFec, 0.3);
    EXPECT_LT(farEndUsesFec * 2, farEndSaysNothing);
    EXPECT_LT(farEndUsesFec * 2, farEndDeclines);
}

TEST(Opus, DamagedPayloadsGiveNothingToPlayAndNeverOverrun) {
    const Bytes cases[] = {
        {0xFF},                    // code 3 without its frame count
        {0x03, 0xFF, 0xFF},        // 63 frames claimed: over 120 ms
        {0x0B, 0x80},              // a CELT frame of one byte
        Bytes(1024, 0xA5),         // noise as long as a payload may be
        {0x4B, 0x41, 0x0F, 0x00},  // too short for what its TOC says
    };
    TCodecOpus decoder;
    for (const auto& payload : cases) {
        std::vector<int16_t> pcm(kMaxDecodedSamples + 16, 0x5555);
        const int bytes = decoder.Decode(payload.data(), pcm.data(), int(payload.size()));
        EXPECT_GE(bytes, 0);
        EXPECT_LE(bytes, kRate * 120 / 1000 * 2) << "at most 120 ms";
        EXPECT_EQ(pcm[kMaxDecodedSamples], 0x5555) << "the decoder wrote past the room it was given";
        EXPECT_EQ(decoder.Recover(payload.data(), int(payload.size()), pcm.data()) % (kFrame * 2), 0);
    }
    std::vector<int16_t> pcm(kMaxDecodedSamples);
    EXPECT_EQ(decoder.Decode(nullptr, pcm.data(), 0), 0);
    EXPECT_EQ(decoder.Recover(nullptr, 0, pcm.data()), 0);
}

TEST(Opus, RtpMapAndFmtpAsStatedAndRead) {
    RegisterStandardCodecs();
    EXPECT_TRUE(CodecRegistered(kPayloadOpus));
    EXPECT_EQ(CodecRtpMap(kPayloadOpus), "opus/48000/2");
    const std::string fmtp = CodecFmtp(kPayloadOpus);
    for (const char* parameter : {"useinbandfec=1", "maxplaybackrate=16000", "sprop-maxcapturerate=16000",
                                  "stereo=0", "sprop-stereo=0"})
        EXPECT_NE(fmtp.find(parameter), std::string::npos) << parameter;
    EXPECT_EQ(CodecFmtp(kPayloadPCMU), "");
    const struct {
        const char* rtpMap;
        int payload;
    } cases[] = {
        {"opus/48000/2", kPayloadOpus}, {"OPUS/48000", kPayloadOpus},  {"opus/16000", -1}, {"opus", -1},
        {"speex/8000", kPayloadSpeex},  {"pcmu/8000/1", kPayloadPCMU}, {"PCMU/16000", -1}, {"", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CodecByRtpMap(c.rtpMap), c.payload) << c.rtpMap;
}

namespace {

struct TWire : IRtpSender {
    std::vector<Bytes> sent;
    void SendRtp(const uint8_t* data, int length) override { sent.emplace_back(data, data + length); }
};

struct TQuiet : IRtpSessionEvents {
    void OnMediaDtmf(char) override {}
    void OnMediaSilence() override {}
    void OnMediaStopPlaying() override {}
    bool MediaCallActive() override { return true; }
};

struct TCollector : ISipSpeaker {
    std::vector<int16_t> played;
    void Play(const void* buffer, int size) override {
        auto* s = static_cast<const int16_t*>(buffer);
        played.insert(played.end(), s, s + size / 2);
    }
    bool BuffersAvailable() override { return true; }
    int SampleRate() const override { return kRate; }
};

// What a receiving session plays of Packets arriving one per 20 ms tick, leaving out the one numbered
// Lost.
std::vector<int16_t> Receive(const std::vector<Bytes>& packets, std::optional<size_t> lost) {
    int64_t now = 5'000'000;
    TQuiet events;
    TRtpSession session(&events, [&now] { return now; });
    session.SetCodec(kPayloadOpus);
    auto speaker = std::make_shared<TCollector>();
    session.SetSpeaker(speaker);
    for (size_t i = 0; i < packets.size(); ++i) {
        if (i != lost) session.OnReceiveAudio(packets[i].data(), int(packets[i].size()));
        session.PlayoutTick();
        now += 20;
    }
    return speaker->played;
}

}  // namespace

// A session sending Opus stamps its packets on the 48 kHz clock; the receiving session buffers them on
// that clock and plays a lost frame rebuilt from the next packet, which its buffer already holds.
TEST(Opus, SessionsSendOnThe48kHzClockAndRebuildALostFrame) {
    RegisterStandardCodecs();
    int64_t now = 1'000'000;
    TQuiet events;
    TWire wire;
    TRtpSession sender(
        &events, [&now] { return now; }, 0x11223344);
    sender.SetCodec(kPayloadOpus);
    sender.SetSender(&wire);
    for (const auto& frame : ChangingTones(60)) {
        sender.OnMicrophone(frame.data(), kFrame);
        now += 20;
    }
    ASSERT_EQ(wire.sent.size(), 60u);
    for (size_t i = 1; i < wire.sent.size(); ++i) {
        auto previous = ParseRtp(wire.sent[i - 1].data(), wire.sent[i - 1].size());
        auto packet = ParseRtp(wire.sent[i].data(), wire.sent[i].size());
        ASSERT_TRUE(previous && packet);
        EXPECT_EQ(packet->payloadType, kPayloadOpus);
        EXPECT_EQ(packet->timeStamp - previous->timeStamp, 960u);
    }
    const auto whole = Receive(wire.sent, std::nullopt);
    const auto lossy = Receive(wire.sent, 40);
    ASSERT_EQ(whole.size(), lossy.size());
    ASSERT_GT(whole.size(), 50u * kFrame) << "played on the 48 kHz clock, a frame a tick";
    // Where the lost frame was played (playout starts with the first packet, a frame a tick), the lossy
    // stream follows the lossless one closely.
    const size_t lostAt = 40 * kFrame;
    EXPECT_GT(Correlation(whole.data() + lostAt, lossy.data() + lostAt, kFrame), 0.8);
}
