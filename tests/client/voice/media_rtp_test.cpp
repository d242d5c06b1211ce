// RTP packets, the jitter buffer and the media session's send and receive paths, without I/O.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "client/voice/CodecG711.h"
#include "client/voice/Dtmf.h"
#include "client/voice/RtpPacket.h"
#include "client/voice/RtpSession.h"
#include "client/voice/RtpSourceFilter.h"

using namespace vela::voice;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Packet(int type, uint16_t seq, const Bytes& payload, uint8_t firstByte = 0x80) {
    Bytes p(12);
    WriteRtpHeader(p.data(), type, seq, seq * 160u, 0x01020304);
    p[0] = firstByte;
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

int SeqOf(const Bytes& p) {
    return (p[2] << 8) | p[3];
}
uint32_t TimeOf(const Bytes& p) {
    return (uint32_t(p[4]) << 24) | (p[5] << 16) | (p[6] << 8) | p[7];
}

struct TRecorder : IRtpSender {
    std::vector<Bytes> sent;
    void SendRtp(const uint8_t* data, int length) override { sent.emplace_back(data, data + length); }
};

struct TFakeSpeaker : ISipSpeaker {
    std::vector<std::vector<int16_t>> played;
    int free = 16;
    void Play(const void* buffer, int size) override {
        auto* s = static_cast<const int16_t*>(buffer);
        played.emplace_back(s, s + size / 2);
        --free;
    }
    bool BuffersAvailable() override { return free > 0; }
};

struct TEvents : IRtpSessionEvents {
    std::string digits;
    int silences = 0;
    int stops = 0;
    bool active = true;
    void OnMediaDtmf(char digit) override { digits += digit; }
    void OnMediaSilence() override { ++silences; }
    void OnMediaStopPlaying() override { ++stops; }
    bool MediaCallActive() override { return active; }
};

struct MediaSession : ::testing::Test {
    int64_t now = 1'000'000;
    TEvents events;
    TRecorder wire;
    std::shared_ptr<TFakeSpeaker> speaker = std::make_shared<TFakeSpeaker>();
    TRtpSession session{&events, [this] { return now; }, 0xA1B2C3D4};
    std::vector<int16_t> frame = std::vector<int16_t>(kFrameSamples, 1000);
    uint16_t seq = 1;

    void SetUp() override {
        RegisterStandardCodecs();
        session.SetCodec(kPayloadPCMU);
        session.SetSender(&wire);
        session.SetSpeaker(speaker);
        // No depth: a frame that arrives on its tick is played on it, so these cases read like the
        // stream itself; the buffer's own behaviour has its table below.
        TJitterSettings immediate;
        immediate.minDelayMs = 0;
        immediate.startDelayMs = 0;
        immediate.marginMs = 0;
        session.SetJitterSettings(immediate);
    }
    void Ticks(int n) {
        for (int i = 0; i < n; ++i) {
            session.OnMicrophone(frame.data(), kFrameSamples);
            now += 20;
        }
    }
    // One packet arriving, then the playout tick it belongs to; 20 ms pass.
    void Arrive(const Bytes& p) {
        session.OnReceiveAudio(p.data(), int(p.size()));
        session.PlayoutTick();
        now += 20;
    }
    // One received PCMU frame whose samples all equal Value.
    void Receive(uint16_t seq, int16_t value, int type = kPayloadPCMU) {
        Bytes payload(160, type == kPayloadPCMA ? UlawToAlaw(LinearToUlaw(value)) : LinearToUlaw(value));
        Arrive(Packet(type, seq, payload));
    }
    void ReceiveSamples(uint16_t seq, const int16_t* samples) {
        Bytes payload(160);
        for (int i = 0; i < 160; ++i)
            payload[i] = LinearToUlaw(samples[i]);
        Arrive(Packet(kPayloadPCMU, seq, payload));
    }
    std::vector<int> PlayedValues() {
        std::vector<int> v;
        for (auto& f : speaker->played)
            v.push_back(f.at(0));
        return v;
    }
};

std::vector<int16_t> TonePair(int samples, int rowHz, int columnHz, int offset) {
    std::vector<int16_t> out(samples);
    for (int i = 0; i < samples; ++i) {
        double t = double(i + offset) / 8000;
        out[i] = static_cast<int16_t>(8000 * (std::sin(2 * std::numbers::pi * rowHz * t) +
                                              std::sin(2 * std::numbers::pi * columnHz * t)));
    }
    return out;
}

}  // namespace

TEST(RtpPacket, HeaderLayout) {
    uint8_t p[12];
    WriteRtpHeader(p, 8, 0x1234, 0x89ABCDEF, 0x11223344);
    Bytes expected = {0x80, 0x08, 0x12, 0x34, 0x89, 0xAB, 0xCD, 0xEF, 0x44, 0x33, 0x22, 0x11};
    EXPECT_EQ(Bytes(p, p + 12), expected);
}

TEST(RtpPacket, ParsePaddingCsrcExtensionAndBadInput) {
    Bytes payload = {1, 2, 3, 4, 5, 6, 7, 8};
    auto plain = Packet(0, 7, payload);
    auto v = ParseRtp(plain.data(), plain.size());
    ASSERT_TRUE(v);
    EXPECT_EQ(v->seqNo, 7);
    EXPECT_EQ(v->payloadLength, 8);

    // Padding bit: the last byte says how many trailing bytes to drop (RFC 3550 5.1).
    auto padded = Packet(0, 7, {1, 2, 3, 4, 5, 0, 0, 3}, 0xA0);
    v = ParseRtp(padded.data(), padded.size());
    ASSERT_TRUE(v);
    EXPECT_EQ(v->payloadLength, 5);
    EXPECT_EQ(v->payload[4], 5);

    // Two CSRC entries and a one-word header extension precede the payload.
    Bytes mixed = Packet(0, 9, {}, 0x92);
    mixed.insert(mixed.end(), 8, 0xEE);
    mixed.insert(mixed.end(), {0xBE, 0xDE, 0x00, 0x01, 0, 0, 0, 0});
    mixed.insert(mixed.end(), {9, 8, 7});
    v = ParseRtp(mixed.data(), mixed.size());
    ASSERT_TRUE(v);
    EXPECT_EQ(v->payloadLength, 3);
    EXPECT_EQ(v->payload[0], 9);

    struct {
        const char* name;
        Bytes data;
    } bad[] = {{"short", Bytes(11, 0x80)},
               {"version 1", Packet(0, 1, payload, 0x40)},
               {"padding longer than payload", Packet(0, 1, {1, 2, 9}, 0xA0)},
               {"zero padding count", Packet(0, 1, {1, 2, 0}, 0xA0)},
               {"csrc beyond the end", Bytes{0x8F, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2}},
               {"extension beyond the end", Packet(0, 1, {0xBE, 0xDE, 0x00, 0x09}, 0x90)}};
    for (auto& b : bad)
        EXPECT_FALSE(ParseRtp(b.data.data(), b.data.size())) << b.name;
    // Truncation at every length never reads past the end (run under ASan).
    for (size_t n = 0; n <= mixed.size(); ++n) {
        Bytes cut(mixed.begin(), mixed.begin() + n);
        ParseRtp(cut.data(), cut.size());
    }
}

TEST_F(MediaSession, FirstPacketsCountFromZero) {
    const int16_t values[] = {1000, -2000, 3000, -4000};
    for (int16_t value : values) {
        std::fill(frame.begin(), frame.end(), value);
        Ticks(1);
    }
    ASSERT_EQ(wire.sent.size(), 4u) << "each frame leaves in the tick it was captured in";
    for (int i = 0; i < 4; ++i) {
        const Bytes& p = wire.sent[i];
        ASSERT_EQ(p.size(), 172u);
        EXPECT_EQ(p[0], 0x80);
        EXPECT_EQ(p[1], 0);
        EXPECT_EQ(SeqOf(p), i);
        EXPECT_EQ(TimeOf(p), 160u * i);
        EXPECT_EQ(p[8], 0xD4) << "SSRC in the machine's own byte order";
        EXPECT_EQ(p[12], LinearToUlaw(values[i])) << "packet " << i << " carries frame " << i;
    }
}

// RFC 4733 §2.5: one key is one event with one timestamp (the tick it began in), the marker on its first
// packet, the duration growing by one frame per packet, and the end packet sent three times, one per
// packet time. Every tick sends exactly one packet, so the stream keeps its 20 ms spacing.
TEST_F(MediaSession, TelephoneEventTimingForDigitFiveThenAudioResumes) {
    Ticks(2);
    wire.sent.clear();
    const uint32_t eventTime = 2 * 160;  // the third tick
    session.SetDtmfCode("5");
    struct {
        bool marker;
        bool end;
        int duration;
    } expected[] = {{true, false, 160},  {false, false, 320}, {false, false, 480},  {false, false, 640},
                    {false, false, 800}, {false, false, 960}, {false, false, 1120}, {false, false, 1280},
                    {false, true, 1440}, {false, true, 1440}, {false, true, 1440}};
    for (size_t i = 0; i < std::size(expected); ++i) {
        Ticks(1);
        ASSERT_EQ(wire.sent.size(), i + 1) << "one packet per tick";
        const Bytes& p = wire.sent[i];
        ASSERT_EQ(p.size(), 16u) << i;
        EXPECT_EQ(p[1] & 0x7F, 101) << i;
        EXPECT_EQ((p[1] & 0x80) != 0, expected[i].marker) << i;
        EXPECT_EQ(p[12], 5) << i;
        EXPECT_EQ(p[13], expected[i].end ? 0x8A : 10) << i;
        EXPECT_EQ((p[14] << 8) | p[15], expected[i].duration) << i;
        EXPECT_EQ(TimeOf(p), eventTime) << "one timestamp for the whole event, packet " << i;
        EXPECT_EQ(SeqOf(p), 2 + int(i)) << i;
    }
    Ticks(1);
    ASSERT_EQ(wire.sent.size(), 12u);
    const Bytes& audio = wire.sent[11];
    EXPECT_EQ(audio.size(), 172u);
    EXPECT_EQ(audio[1], 0) << "audio again, without the marker";
    EXPECT_EQ(SeqOf(audio), 13);
    EXPECT_EQ(TimeOf(audio), eventTime + 11 * 160) << "the audio clock ran on during the event";
    session.SetDtmfCode("12");
    Ticks(22);
    ASSERT_EQ(wire.sent.size(), 34u);
    EXPECT_EQ(wire.sent[12][1], 0x80 | 101);
    EXPECT_EQ(wire.sent[23][1], 0x80 | 101) << "the next key is a new event";
    EXPECT_EQ(wire.sent[23][12], 2);
    EXPECT_EQ(TimeOf(wire.sent[23]), TimeOf(wire.sent[12]) + 11 * 160);
}

TEST_F(MediaSession, NonKeyCharactersAreDroppedFromTheQueue) {
    Ticks(2);
    wire.sent.clear();
    session.SetDtmfCode("x1");
    Ticks(1);
    ASSERT_EQ(wire.sent.size(), 1u);
    EXPECT_EQ(wire.sent[0][1], 0) << "the audio goes out while the bad character is dropped";
    Ticks(1);
    EXPECT_EQ(wire.sent[1][1], 0x80 | 101) << "the key's event begins";
    EXPECT_EQ(wire.sent[1][12], 1);
}

TEST_F(MediaSession, MutingSendsComfortNoiseAndHoldSendsNothing) {
    std::vector<int16_t> encoded;
    session.SetFrameHooks([&](const int16_t* f, int n) { encoded.assign(f, f + n); }, nullptr);
    session.SetEnableAudioIn(false);
    Ticks(3);
    ASSERT_EQ(wire.sent.size(), 3u);
    bool allZero = true;
    for (int16_t s : encoded) {
        EXPECT_GE(s, -16);
        EXPECT_LE(s, 8);
        allZero = allZero && s == 0;
    }
    EXPECT_FALSE(allZero) << "comfort noise, not silence";
    session.SetHold(true);
    session.SetDtmfCode("1");
    Ticks(5);
    EXPECT_EQ(wire.sent.size(), 3u) << "a held call sends neither audio nor telephone events";
    session.SetHold(false);
    Ticks(2);
    EXPECT_EQ(wire.sent.size(), 5u);
    EXPECT_EQ(wire.sent[3][1], 0x80 | 101) << "the queued key goes out once the call is taken off hold";
}

TEST_F(MediaSession, WavReplacesTheMicrophoneAndIsDetachedAtItsEnd) {
    std::vector<int16_t> clip(400, -2000);
    auto wav = std::make_shared<TWavFile>(clip);
    session.PlayWavFile(wav);
    Ticks(4);
    ASSERT_EQ(wire.sent.size(), 4u);
    EXPECT_EQ(wire.sent[0][12], LinearToUlaw(-2000));
    EXPECT_EQ(wire.sent[1][12], LinearToUlaw(-2000));
    EXPECT_EQ(wire.sent[2][12], LinearToUlaw(1000)) << "the microphone again once the clip is exhausted";
    EXPECT_EQ(events.stops, 1) << "the end is reported once";
    EXPECT_FALSE(session.PlayingWav()) << "the finished clip is detached";
    session.PlayWavFile(wav);  // attaching it again plays nothing more: it is still at its end
    Ticks(1);
    EXPECT_EQ(events.stops, 2);
    EXPECT_FALSE(session.PlayingWav());
}

// An in-band key is a clip played into the call. Once it ends, a line whose microphone is off (not the
// active line) goes back to comfort noise, and a held line stays silent on the wire throughout.
TEST_F(MediaSession, NoMicrophoneLeavesAnInactiveOrHeldLineAfterAnInBandKey) {
    struct {
        const char* line;
        bool hold;
    } cases[] = {{"inactive", false}, {"held", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        TRecorder out;
        TEvents ev;
        TRtpSession line(
            &ev, [this] { return now; }, 0x11223344);
        line.SetCodec(kPayloadPCMU);
        line.SetSender(&out);
        line.SetEnableAudioIn(false);
        line.SetHold(c.hold);
        std::vector<std::vector<int16_t>> encoded;
        line.SetFrameHooks([&](const int16_t* f, int n) { encoded.emplace_back(f, f + n); }, nullptr);
        auto clip = DtmfToneClip('5');
        line.PlayWavFile(std::make_shared<TWavFile>(clip));
        const std::vector<int16_t> microphone(kFrameSamples, 12000);  // a loud live microphone
        const size_t clipFrames = clip.size() / kFrameSamples;
        for (size_t tick = 0; tick < clipFrames + 30; ++tick)
            line.OnMicrophone(microphone.data(), kFrameSamples);
        EXPECT_EQ(ev.stops, 1);
        EXPECT_FALSE(line.PlayingWav());
        ASSERT_EQ(encoded.size(), clipFrames + 30);
        for (size_t f = 0; f < clipFrames; ++f)
            ASSERT_EQ(DetectDtmf(encoded[f].data()), '5') << "frame " << f;
        for (size_t f = clipFrames; f < encoded.size(); ++f)
            for (int16_t sample : encoded[f])
                ASSERT_TRUE(sample >= -16 && sample <= 8) << "frame " << f << " is not comfort noise";
        if (c.hold)
            EXPECT_TRUE(out.sent.empty()) << "no RTP leaves a held line";
        else
            EXPECT_EQ(out.sent.size(), encoded.size());
        for (const Bytes& p : out.sent)
            ASSERT_NE(p[12], LinearToUlaw(12000)) << "the microphone reached the wire";
    }
}

TEST_F(MediaSession, NoCodecSendsNothingEvenWhenThePeerSendsAudio) {
    session.SetCodec(-1);
    Ticks(3);
    EXPECT_TRUE(wire.sent.empty());
    Receive(1, 500, kPayloadPCMA);
    EXPECT_EQ(speaker->played.size(), 1u) << "what arrives is played";
    EXPECT_EQ(session.CodecId(), -1) << "a received packet never picks the send codec";
    Ticks(3);
    EXPECT_TRUE(wire.sent.empty());
}

// The far end's SDP may number our codec differently (a dynamic number): packets go out under its number
// and packets with it are decoded by our codec.
TEST_F(MediaSession, TheFarEndsPayloadNumberIsSentAndUnderstood) {
    session.SetPayloadNumber(97);
    Ticks(1);
    ASSERT_EQ(wire.sent.size(), 1u);
    EXPECT_EQ(wire.sent[0][1], 97);
    Receive(1, 2000, 97);
    auto values = PlayedValues();
    ASSERT_EQ(values.size(), 1u);
    EXPECT_NEAR(values[0], 2000, 70);
}

TEST_F(MediaSession, PlaybackFollowsTheFarEndFromPcmuToPcmaWhileSendingStays) {
    Receive(1, 1000);
    Receive(2, 3000, kPayloadPCMA);
    Receive(3, -3000, 18);  // not a codec of ours: ignored, so its tick conceals the hole
    auto values = PlayedValues();
    ASSERT_EQ(values.size(), 3u);
    EXPECT_NEAR(values[0], 1000, 40);
    EXPECT_NEAR(values[1], 3000, 130);
    EXPECT_NEAR(values[2], 3000, 130) << "the last frame heard goes on in the hole";
    EXPECT_EQ(session.CodecId(), kPayloadPCMU);
    Ticks(2);
    EXPECT_EQ(wire.sent.back()[1], kPayloadPCMU) << "the codec the SDP chose for sending stays";
}

// Received media is taken from one place: the SDP's address and port, or the first source seen when the
// SDP's never sends (a NAT in between); and from one SSRC, which a stray packet cannot take over.
TEST(RtpSourceFilter, Table) {
    const TRtpSource sdp = RtpSourceOf("192.0.2.10", 4000);
    const TRtpSource nat = RtpSourceOf("198.51.100.7", 61000);
    const TRtpSource other = RtpSourceOf("203.0.113.5", 4000);
    const TRtpSource samePortOtherHost = RtpSourceOf("192.0.2.11", 4000);
    struct Step {
        TRtpSource from;
        uint32_t ssrc;
        bool accepted;
    };
    struct {
        const char* name;
        TRtpSource expected;
        std::vector<Step> steps;
    } cases[] = {
        {"the sdp source, then a spoofed one",
         sdp,
         {{sdp, 1, true}, {other, 1, false}, {samePortOtherHost, 1, false}, {sdp, 1, true}}},
        {"first other source latched for nat",
         sdp,
         {{nat, 7, true}, {nat, 7, true}, {other, 7, false}, {other, 9, false}}},
        {"the sdp source takes over from a latched one",
         sdp,
         {{nat, 7, true}, {sdp, 1, true}, {nat, 7, false}, {sdp, 1, true}}},
        {"no sdp address: the first source", {}, {{other, 3, true}, {sdp, 3, false}, {other, 3, true}}},
        {"one packet of another ssrc is dropped",
         sdp,
         {{sdp, 1, true}, {sdp, 2, false}, {sdp, 1, true}, {sdp, 2, false}, {sdp, 2, false}, {sdp, 1, true}}},
        {"a restarted stream is taken after probation",
         sdp,
         {{sdp, 1, true}, {sdp, 5, false}, {sdp, 5, false}, {sdp, 5, true}, {sdp, 5, true}, {sdp, 1, false}}},
    };
    for (const auto& c : cases) {
        TRtpSourceFilter filter;
        filter.Expect(c.expected);
        for (size_t i = 0; i < c.steps.size(); ++i)
            EXPECT_EQ(filter.Accept(c.steps[i].from, c.steps[i].ssrc), c.steps[i].accepted)
                << c.name << ", step " << i;
    }
    EXPECT_FALSE(RtpSourceOf("0.0.0.0", 4000).Known());
    EXPECT_FALSE(RtpSourceOf("pbx.example.com", 4000).Known());
    EXPECT_FALSE(RtpSourceOf("192.0.2.10", 0).Known());
    EXPECT_EQ(RtpSourceOf("192.0.2.10", 4000), (TRtpSource{0xC000020A, 4000}));
}

TEST(RtpSourceFilter, NewSdpAddressStartsOver) {
    const TRtpSource first = RtpSourceOf("192.0.2.10", 4000), second = RtpSourceOf("192.0.2.20", 5000);
    TRtpSourceFilter filter;
    filter.Expect(first);
    EXPECT_TRUE(filter.Accept(first, 1));
    filter.Expect(first);  // the same address again (a refresh): nothing changes
    EXPECT_FALSE(filter.Accept(first, 2));
    filter.Expect(second);
    EXPECT_TRUE(filter.Accept(second, 2));
    EXPECT_FALSE(filter.Accept(first, 1));
}

// A spoofed packet, from elsewhere or with another SSRC and payload type, is neither played nor allowed
// to change the codec the call sends with.
TEST_F(MediaSession, SpoofedPacketsAreNeitherPlayedNorFollowed) {
    const TRtpSource far = RtpSourceOf("192.0.2.10", 4000);
    const TRtpSource spoofer = RtpSourceOf("203.0.113.5", 4000);
    session.SetExpectedSource(far);
    auto receive = [&](uint16_t seq, int type, int16_t value, uint32_t ssrc, const TRtpSource& from) {
        Bytes payload(160, type == kPayloadPCMA ? UlawToAlaw(LinearToUlaw(value)) : LinearToUlaw(value));
        Bytes p = Packet(type, seq, payload);
        for (int i = 0; i < 4; ++i)
            p[8 + i] = uint8_t(ssrc >> (24 - 8 * i));
        session.OnReceiveAudio(p.data(), int(p.size()), from);
    };
    receive(1, kPayloadPCMU, 1000, 0xAAAA, far);
    receive(2, kPayloadPCMA, 3000, 0xAAAA, spoofer);
    receive(3, kPayloadPCMA, 3000, 0xBBBB, far);
    Bytes key(4);
    WriteTelephoneEvent(key.data(), {1, false, 10, 160});
    Bytes event = Packet(101, 4, key);
    session.OnReceiveAudio(event.data(), int(event.size()), spoofer);
    receive(2, kPayloadPCMU, 2000, 0xAAAA, far);
    for (int tick = 0; tick < 2; ++tick) {
        session.PlayoutTick();
        now += 20;
    }
    auto values = PlayedValues();
    ASSERT_EQ(values.size(), 2u);
    EXPECT_NEAR(values[0], 1000, 40);
    EXPECT_NEAR(values[1], 2000, 70);
    EXPECT_EQ(events.digits, "") << "a spoofed key is not reported";
    Ticks(1);
    EXPECT_EQ(session.CodecId(), kPayloadPCMU);
    EXPECT_EQ(wire.sent.back()[1], kPayloadPCMU);
}

TEST_F(MediaSession, PaddedPacketLosesItsPadding) {
    Bytes payload(160, LinearToUlaw(1000));
    payload.insert(payload.end(), {0, 0, 0, 4});
    Arrive(Packet(0, 1, payload, 0xA0));
    ASSERT_EQ(speaker->played.size(), 1u);
    EXPECT_EQ(speaker->played[0].size(), 160u);
}

TEST_F(MediaSession, PlayoutZeroesWhenDisabledAndStopsWhenTheSpeakerIsFull) {
    int beforePlay = 0;
    session.SetOnBeforePlay([&] { ++beforePlay; });
    session.SetEnableAudioOut(false);
    Receive(1, 1000);
    EXPECT_EQ(PlayedValues(), std::vector<int>{0});
    session.SetEnableAudioOut(true);
    speaker->free = 0;
    Receive(2, 1000);
    EXPECT_EQ(speaker->played.size(), 1u) << "the frame due when the speaker is full is dropped";
    speaker->free = 5;
    Receive(3, 1000);
    EXPECT_EQ(speaker->played.size(), 2u);
    EXPECT_EQ(beforePlay, 2);
}

// On an Opus call the stream counts at 48 kHz: the event keeps the timestamp of its tick in that clock,
// and its durations count in the clock the SDP gave the events (48000 beside Opus; 8000 for a far end
// that knows no other), while the stream's clock runs on at 960 a tick.
TEST_F(MediaSession, TelephoneEventsOfAnOpusCallCountInTheirNegotiatedClock) {
    const struct {
        int payload, rate, frame;  // the event's payload number and clock, one frame in that clock
    } cases[] = {{102, 48000, 960}, {101, 8000, 160}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        TRtpSession opus{&events, [this] { return now; }, 0xA1B2C3D4};
        opus.SetCodec(kPayloadOpus);
        opus.SetSender(&wire);
        opus.SetTelephoneEvent(c.payload, c.rate);
        wire.sent.clear();
        auto tick = [&] { opus.OnMicrophone(frame.data(), kFrameSamples); };  // an 8 kHz microphone
        tick();
        tick();
        opus.SetDtmfCode("9");
        for (int i = 0; i < 11; ++i)
            tick();
        tick();
        ASSERT_EQ(wire.sent.size(), 14u);
        for (int i = 0; i < 11; ++i) {
            const Bytes& p = wire.sent[2 + i];
            ASSERT_EQ(p.size(), 16u) << i;
            EXPECT_EQ(p[1] & 0x7F, c.payload) << i;
            EXPECT_EQ(p[12], 9) << i;
            EXPECT_EQ((p[14] << 8) | p[15], c.frame * std::min(i + 1, 9)) << i;
            EXPECT_EQ(TimeOf(p), 2u * 960) << "the tick the event began in, at 48 kHz; packet " << i;
        }
        EXPECT_EQ(wire.sent[13][1] & 0x7F, kPayloadOpus);
        EXPECT_EQ(TimeOf(wire.sent[13]), 13u * 960) << "the audio clock ran on during the event";
    }
}

// Events received at 48 kHz under the number the SDP gave them: one report per key.
TEST_F(MediaSession, ReceivedTelephoneEventsAt48kHzReportEachKeyOnce) {
    session.SetCodec(kPayloadOpus);
    session.SetTelephoneEvent(102, 48000);
    uint16_t number = 7;
    for (int key : {3, 10}) {
        for (int i = 0; i < 11; ++i) {
            Bytes payload(4);
            WriteTelephoneEvent(payload.data(), {key, i >= 8, 10, 960 * std::min(i + 1, 9)});
            Bytes p = Packet(102, number++, payload);
            session.OnReceiveAudio(p.data(), int(p.size()));
            now += 20;
        }
    }
    Bytes stray(4);
    WriteTelephoneEvent(stray.data(), {5, false, 10, 160});
    Bytes p = Packet(101, number++, stray);
    session.OnReceiveAudio(p.data(), int(p.size()));
    EXPECT_EQ(events.digits, "3*") << "101 is not this call's telephone-event";
}

TEST_F(MediaSession, ReceivedTelephoneEventsReportEachKeyOnce) {
    uint16_t seq = 100;
    auto event = [&](int number, bool end) {
        Bytes payload(4);
        WriteTelephoneEvent(payload.data(), {number, end, 10, 160});
        Bytes p = Packet(101, seq++, payload);
        session.OnReceiveAudio(p.data(), int(p.size()));
        now += 20;
    };
    for (int key : {1, 2, 11}) {
        for (int i = 0; i < 8; ++i)
            event(key, false);
        for (int i = 0; i < 3; ++i)
            event(key, true);
    }
    EXPECT_EQ(events.digits, "12#");
}

TEST_F(MediaSession, InBandKeyReportedOnceAfter100msAndAgainAfterAGap) {
    auto play = [&](int frames, int row, int column) {
        for (int f = 0; f < frames; ++f) {
            auto samples = row ? TonePair(160, row, column, f * 160) : std::vector<int16_t>(160, 0);
            ReceiveSamples(seq++, samples.data());
        }
    };
    play(4, 770, 1336);
    EXPECT_EQ(events.digits, "") << "80 ms is not enough";
    play(1, 770, 1336);
    EXPECT_EQ(events.digits, "5");
    play(20, 770, 1336);
    EXPECT_EQ(events.digits, "5") << "a held key reports once";
    play(3, 0, 0);
    play(5, 770, 1336);
    EXPECT_EQ(events.digits, "5") << "60 ms gap: below 250 ms since the last report";
    play(15, 0, 0);
    play(5, 941, 1477);
    EXPECT_EQ(events.digits, "5#");
}

namespace {

// The keys a call reports for a received stream, each sample of which Signal gives (PCMU, one packet
// per playout tick, as MediaSession plays them).
std::string KeysHeard(const std::function<double(int)>& signal, int frames) {
    RegisterStandardCodecs();
    TEvents events;
    int64_t now = 1'000'000;
    TRtpSession session{&events, [&now] { return now; }, 0xA1B2C3D4};
    session.SetCodec(kPayloadPCMU);
    TJitterSettings immediate;
    immediate.minDelayMs = immediate.startDelayMs = immediate.marginMs = 0;
    session.SetJitterSettings(immediate);
    for (int f = 0; f < frames; ++f) {
        Bytes payload(160);
        for (int i = 0; i < 160; ++i)
            payload[i] = LinearToUlaw(int16_t(std::clamp(std::lround(signal(f * 160 + i)), -32768L, 32767L)));
        auto p = Packet(kPayloadPCMU, uint16_t(f + 1), payload);
        session.OnReceiveAudio(p.data(), int(p.size()));
        session.PlayoutTick();
        now += 20;
    }
    return events.digits;
}

double Sine(double hz, double amplitude, int n) {
    return amplitude * std::sin(2 * std::numbers::pi * hz * n / 8000);
}

// Uniform noise in [-Amplitude, Amplitude], the same for a given sample.
double Noise(double amplitude, int n) {
    uint32_t x = uint32_t(n) * 2654435761u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    return amplitude * (double(x % 20001) / 10000.0 - 1.0);
}

}  // namespace

// In-band keys at the edges of what counts as one: a tone pair reaches a key's level when its louder
// tone gives the filter a power of 0.2 (about 180 of 32767 per tone), the weaker tone may be up to
// 10 dB below the louder one, and a key lasts 5 frames (100 ms). Speech and noise never make a key.
TEST(InBandKeys, LevelTwistDurationAndNoiseTable) {
    struct TCase {
        const char* name;
        std::function<double(int)> signal;
        int frames;
        const char* keys;
    };
    const TCase cases[] = {
        {"5 at -12 dBFS per tone, 100 ms", [](int n) { return Sine(770, 8000, n) + Sine(1336, 8000, n); }, 5,
         "5"},
        {"80 ms is not a key", [](int n) { return Sine(770, 8000, n) + Sine(1336, 8000, n); }, 4, ""},
        {"# at 250 per tone, just above the level",
         [](int n) { return Sine(941, 250, n) + Sine(1477, 250, n); }, 8, "#"},
        {"# at 130 per tone, below the level", [](int n) { return Sine(941, 130, n) + Sine(1477, 130, n); },
         8, ""},
        {"1 with its column 8 dB down", [](int n) { return Sine(697, 8000, n) + Sine(1209, 3185, n); }, 6,
         "1"},
        {"1 with its row 8 dB down", [](int n) { return Sine(697, 3185, n) + Sine(1209, 8000, n); }, 6, "1"},
        {"1 with its column 12 dB down", [](int n) { return Sine(697, 8000, n) + Sine(1209, 2010, n); }, 6,
         ""},
        {"9 under noise 20 dB down",
         [](int n) { return Sine(852, 6000, n) + Sine(1477, 6000, n) + Noise(1000, n); }, 6, "9"},
        {"A (1633 Hz column) is not read", [](int n) { return Sine(697, 8000, n) + Sine(1633, 8000, n); }, 10,
         ""},
        {"speech-like: 300 and 1270 Hz with noise",
         [](int n) { return Sine(300, 6000, n) + Sine(1270, 3000, n) + Noise(300, n); }, 50, ""},
        {"a vowel: 30 harmonics of 116 Hz, 697 and 1276 Hz among them",
         [](int n) {
             double v = 0;
             for (int h = 1; h <= 30; ++h)
                 v += Sine(116.2 * h, 9000.0 / h, n);
             return v;
         },
         50, ""},
        {"loud noise", [](int n) { return Noise(20000, n); }, 50, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeysHeard(c.signal, c.frames), c.keys) << c.name;
}

TEST_F(MediaSession, SilenceReportedAfterTheTimeoutInAnActiveCall) {
    session.SetSilence(500, 1000);
    std::vector<int16_t> quiet(160, 0);
    for (int i = 0; i < 50; ++i)
        ReceiveSamples(seq++, quiet.data());
    EXPECT_EQ(events.silences, 0);
    ReceiveSamples(seq++, quiet.data());
    EXPECT_EQ(events.silences, 1);
    auto loud = TonePair(160, 1100, 2400, 0);  // not a key
    EXPECT_FALSE(IsSilentFrame(loud.data(), 500));
    now += 600;
    ReceiveSamples(seq++, loud.data());
    now += 600;
    ReceiveSamples(seq++, quiet.data());
    EXPECT_EQ(events.silences, 1) << "a loud frame restarts the count";
    events.active = false;
    now += 2000;
    ReceiveSamples(seq++, quiet.data());
    EXPECT_EQ(events.silences, 1) << "only an active call reports";
}
