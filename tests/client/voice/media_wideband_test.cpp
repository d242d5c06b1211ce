// Wideband Opus calls: a tone above 4 kHz crosses two media stacks at 16 kHz and is gone wherever a
// narrowband rate is on the way; an 8 kHz codec call is as it was (frames, timestamps, payloads, what is
// played); the resampler keeps what it should and lets nothing fold; in-band keys from an 8 kHz clip and
// the loss concealment work in a 16 kHz call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "client/voice/AudioVirtualDevices.h"
#include "client/voice/Codec.h"
#include "client/voice/Dtmf.h"
#include "client/voice/LossConcealer.h"
#include "client/voice/Resampler.h"
#include "client/voice/RtpPacket.h"
#include "client/voice/RtpSession.h"
#include "client/voice/Wav.h"
#include "media_signal.h"

namespace vela::voice::test {
namespace {

using Bytes = std::vector<uint8_t>;
using Samples = std::vector<int16_t>;

Samples Mix(const Samples& a, const Samples& b) {
    Samples out(a.size());
    for (size_t i = 0; i < a.size(); ++i)
        out[i] = int16_t(a[i] + b[i]);
    return out;
}

struct TEvents : IRtpSessionEvents {
    std::string digits;
    void OnMediaDtmf(char digit) override { digits += digit; }
    void OnMediaSilence() override {}
    void OnMediaStopPlaying() override {}
    bool MediaCallActive() override { return true; }
};

// What leaves the sender goes into the receiver at once, and is kept.
struct TWire : IRtpSender {
    TRtpSession* to = nullptr;
    std::vector<Bytes> sent;
    void SendRtp(const uint8_t* data, int length) override {
        sent.emplace_back(data, data + length);
        to->OnReceiveAudio(data, length);
    }
};

// Two media stacks of one call on a manual clock: each 20 ms tick the sender takes a captured frame
// and the receiver plays one into a recording speaker at SpeakerRate.
struct TTwoStacks {
    int64_t now = 1'000'000;
    TEvents sendEvents, receiveEvents;
    TRtpSession tx{&sendEvents, [this] { return now; }, 0x01010101};
    TRtpSession rx{&receiveEvents, [this] { return now; }, 0x02020202};
    TWire wire;
    std::shared_ptr<TRecordingSpeaker> speaker;

    TTwoStacks(int codec, int speakerRate) : speaker(std::make_shared<TRecordingSpeaker>(speakerRate)) {
        RegisterStandardCodecs();
        tx.SetCodec(codec);
        rx.SetCodec(codec);
        wire.to = &rx;
        tx.SetSender(&wire);
        rx.SetSpeaker(speaker);
    }
    // Captures Signal at MicRate a frame a tick.
    void Run(const Samples& signal, int micRate) {
        const size_t n = size_t(FrameSamplesAt(micRate));
        for (size_t at = 0; at + n <= signal.size(); at += n)
            Tick(signal.data() + at, int(n));
    }
    // Silence from a microphone at MicRate for Frames ticks.
    void Quiet(int frames, int micRate) {
        const Samples silence(size_t(FrameSamplesAt(micRate)), 0);
        for (int i = 0; i < frames; ++i)
            Tick(silence.data(), int(silence.size()));
    }
    void Tick(const int16_t* frame, int count) {
        tx.OnMicrophone(frame, count);
        rx.PlayoutTick();
        now += 20;
    }
};

// A 1 kHz and a 6 kHz tone, each at 6000, captured at 16 kHz: what reaches the speaker shows whether
// the path was wideband all the way (both tones) or narrowband somewhere (1 kHz only, and the 6 kHz tone
// must not come back folded to 2 kHz).
TEST(WidebandCall, AToneAbove4kHzCrossesTwoStacksOnlyWhenEveryStepIsWideband) {
    constexpr double kLevel = 6000;
    const Samples captured = Mix(Tone(kWidebandRate * 2, 1000, kLevel, kWidebandRate),
                                 Tone(kWidebandRate * 2, 6000, kLevel, kWidebandRate));
    const struct {
        const char* name;
        int codec, speakerRate;
        bool wideband;
    } rows[] = {
        {"Opus, 16 kHz speaker", kPayloadOpus, kWidebandRate, true},
        {"Opus, 8 kHz speaker", kPayloadOpus, kSampleRate, false},
        {"PCMU, 16 kHz devices", kPayloadPCMU, kWidebandRate, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        TTwoStacks call(r.codec, r.speakerRate);
        EXPECT_EQ(call.tx.SampleRate(), CodecSampleRate(r.codec));
        call.Run(captured, kWidebandRate);
        const Samples heard = call.speaker->Samples();
        ASSERT_GT(heard.size(), size_t(r.speakerRate)) << "a second and more was played";
        const double low = BestToneLevel(heard, 1000, r.speakerRate);
        EXPECT_NEAR(low, kLevel, kLevel * 0.25);
        if (r.speakerRate > 2 * 6000) {
            const double high = BestToneLevel(heard, 6000, r.speakerRate);
            if (r.wideband)
                EXPECT_GT(high, kLevel * 0.5) << "the 6 kHz tone came through";
            else
                EXPECT_LT(high, kLevel * 0.05) << "an 8 kHz step removed the 6 kHz tone";
        }
        EXPECT_LT(BestToneLevel(heard, 2000, r.speakerRate), kLevel * 0.05) << "nothing folded down";
    }
}

// An 8 kHz codec call runs as it always did: 160-sample frames from an 8 kHz microphone, timestamps 160
// apart, the payload the codec makes of exactly the captured frame, and the speaker playing exactly what
// a fresh decoder of the codec makes of the payloads.
TEST(WidebandCall, AnEightKilohertzCodecCallIsUnchanged) {
    const Samples captured = Mix(Tone(kSampleRate * 2, 440, 5000), Tone(kSampleRate * 2, 3100, 3000));
    for (int codec : {kPayloadPCMU, kPayloadPCMA, kPayloadGSM}) {
        SCOPED_TRACE(codec);
        TTwoStacks call(codec, kSampleRate);
        EXPECT_EQ(call.tx.SampleRate(), kSampleRate);
        call.Run(captured, kSampleRate);
        ASSERT_EQ(call.wire.sent.size(), captured.size() / kFrameSamples);
        auto encoder = CreateAudioCodec(codec), decoder = CreateAudioCodec(codec);
        Samples expected;
        for (size_t i = 0; i < call.wire.sent.size(); ++i) {
            const auto packet = ParseRtp(call.wire.sent[i].data(), call.wire.sent[i].size());
            ASSERT_TRUE(packet);
            EXPECT_EQ(packet->timeStamp, uint32_t(i * kFrameSamples));
            uint8_t payload[1024];
            const int bytes = encoder->Encode(captured.data() + i * kFrameSamples, payload);
            ASSERT_EQ(Bytes(packet->payload, packet->payload + packet->payloadLength),
                      Bytes(payload, payload + bytes))
                << "frame " << i;
            Samples pcm(kMaxDecodedSamples);
            pcm.resize(size_t(decoder->Decode(payload, pcm.data(), bytes) / 2));
            expected.insert(expected.end(), pcm.begin(), pcm.end());
        }
        const Samples heard = call.speaker->Samples();
        ASSERT_GT(heard.size(), captured.size() / 2);
        ASSERT_LE(heard.size(), expected.size());
        EXPECT_TRUE(std::equal(heard.begin(), heard.end(), expected.begin())) << "played as decoded";
    }
}

// The resampler keeps a tone in the band both rates share at its level, and what the lower rate cannot
// carry is filtered out, not folded into the band (a 6 kHz tone would come back at 2 kHz) or mirrored
// above it.
TEST(WidebandCall, ResamplingKeepsTheSharedBandAndFoldsNothing) {
    const struct {
        int from, to;
        double hz, measuredHz;  // the tone, and where its level is read at the output rate
        double expected;        // output level over input level
    } rows[] = {
        {16000, 8000, 1000, 1000, 1.0},   {16000, 8000, 3000, 3000, 1.0}, {16000, 8000, 6000, 2000, 0.0},
        {8000, 16000, 1000, 1000, 1.0},   {8000, 16000, 1000, 7000, 0.0}, {16000, 48000, 6000, 6000, 1.0},
        {48000, 16000, 12000, 4000, 0.0},
    };
    constexpr double kLevel = 8000;
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.from) + " -> " + std::to_string(r.to) + " at " + std::to_string(r.hz));
        const Samples in = Tone(r.from, r.hz, kLevel, r.from);  // one second
        TResampler resampler(r.from, r.to);
        Samples out;
        const int n = FrameSamplesAt(r.from);
        Samples frame(kMaxFrameSamples);
        for (size_t at = 0; at + size_t(n) <= in.size(); at += size_t(n)) {
            const int made = resampler.Process(in.data() + at, n, frame.data());
            ASSERT_EQ(made, FrameSamplesAt(r.to));
            out.insert(out.end(), frame.begin(), frame.begin() + made);
        }
        ASSERT_EQ(out.size(), size_t(r.to));
        // Read past the filter's start.
        const double level = ToneLevel(out, r.measuredHz, size_t(r.to / 10), size_t(r.to / 2), r.to);
        EXPECT_NEAR(level / kLevel, r.expected, 0.05);
    }
}

// In-band keys in a wideband call: the 8 kHz key clips played into a 16 kHz Opus call reach the far
// end's detector (which listens at 8 kHz) as one report per key.
TEST(WidebandCall, InBandKeysFromAnEightKilohertzClipAreHeardInAWidebandCall) {
    TTwoStacks call(kPayloadOpus, kWidebandRate);
    const std::string keys = "159#";
    Samples clips;
    for (char key : keys) {
        const Samples clip = DtmfToneClip(key);
        clips.insert(clips.end(), clip.begin(), clip.end());
        clips.insert(clips.end(), size_t(kSampleRate / 4), 0);
    }
    auto wav = std::make_shared<TWavFile>(clips);
    ASSERT_EQ(wav->SampleRate(), kSampleRate);
    call.tx.PlayWavFile(wav);
    call.Quiet(int(clips.size() / kFrameSamples) + 20, kWidebandRate);
    EXPECT_FALSE(call.tx.PlayingWav());
    EXPECT_EQ(call.receiveEvents.digits, keys);
    EXPECT_GT(BestToneLevel(call.speaker->Samples(), 1209, kWidebandRate), 3000) << "the keys were played";
}

// A clip read for a wideband call is kept and written at 16 kHz.
TEST(WidebandCall, ClipsAreReadAndWrittenAtTheCallsRate) {
    const Samples tone = Tone(kSampleRate, 1000, 8000);
    const QByteArray image = WavImage(tone, kSampleRate);
    auto wide = TWavFile::FromBytes(image, kWidebandRate);
    EXPECT_EQ(wide->SampleRate(), kWidebandRate);
    EXPECT_EQ(wide->Samples().size(), size_t(kWidebandRate));
    EXPECT_NEAR(BestToneLevel(wide->Samples(), 1000, kWidebandRate), 8000, 400);
    const TWavAudio back = ReadWav(WavImage(wide->Samples(), wide->SampleRate()));
    EXPECT_EQ(back.sampleRate, kWidebandRate);
}

// The concealment at 16 kHz repeats the last pitch period of what was heard: a voice goes on in step
// through a lost frame (a pitch search left at 8 kHz lags would miss these periods), also where the
// period is an odd number of samples.
TEST(WidebandCall, LossConcealmentAt16kHzContinuesThePitch) {
    for (const double pitchHz : {200.0, 16000.0 / 81, 16000.0 / 255}) {
        SCOPED_TRACE(pitchHz);
        TLossConcealer concealer;
        concealer.SetSampleRate(kWidebandRate);
        ASSERT_EQ(concealer.FrameSamples(), 320);
        Samples voice(size_t(5 * 320));
        for (size_t i = 0; i < voice.size(); ++i)
            voice[i] =
                int16_t(6000 * std::sin(2 * std::numbers::pi * pitchHz * double(i) / kWidebandRate) +
                        2000 * std::sin(2 * std::numbers::pi * 3 * pitchHz * double(i) / kWidebandRate));
        for (int f = 0; f < 4; ++f)
            concealer.Good(voice.data() + f * 320);
        Samples concealed(320);
        concealer.Conceal(concealed.data());
        // The first concealed frame fades from full level to 0.9: its shape is what would have come.
        EXPECT_GT(Correlation(concealed.data(), voice.data() + 4 * 320, 320), 0.97);
    }
}

}  // namespace
}  // namespace vela::voice::test
