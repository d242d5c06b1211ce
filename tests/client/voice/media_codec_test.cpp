// G.711 over every code and every 16-bit sample, GSM against libgsm frame for frame, Speex round trip.
#include <gsm/gsm.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "client/voice/Codec.h"
#include "client/voice/CodecG711.h"
#include "client/voice/CodecGSM.h"
#include "client/voice/CodecSpeex.h"
#include "media_signal.h"

using namespace vela::voice;
using vela::voice::test::Correlation;

namespace {

// Generates a sine sampled at 8000 Hz, with phase as an offset in samples, rounded to the nearest
// integer.
std::vector<int16_t> Tone(int samples, double hz, double amplitude, int phase = 0) {
    std::vector<int16_t> out(samples);
    for (int i = 0; i < samples; ++i)
        out[i] = static_cast<int16_t>(
            std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * (i + phase) / 8000)));
    return out;
}

}  // namespace

// Fixed points of ITU-T G.711 (µ-law 0xFF/0x7F are the two zeros, 0x80/0x00 the extremes).
TEST(G711, KnownCodes) {
    struct {
        uint8_t code;
        int value;
    } ulaw[] = {{0xFF, 0}, {0x7F, 0}, {0x80, 32124}, {0x00, -32124}, {0xD5, 716}, {0x55, -716}},
      alaw[] = {{0xD5, 8}, {0x55, -8}, {0xAA, 32256}, {0x2A, -32256}, {0x80, 5504}, {0x00, -5504}};
    for (auto& r : ulaw)
        EXPECT_EQ(UlawToLinear(r.code), r.value) << int(r.code);
    for (auto& r : alaw)
        EXPECT_EQ(AlawToLinear(r.code), r.value) << int(r.code);
}

TEST(G711, UlawEveryCodeRoundTripsExceptTheZeroTrap) {
    TCodecPCMU codec;
    std::vector<uint8_t> codes(256);
    std::vector<int16_t> decoded(256);
    for (int i = 0; i < 256; ++i)
        codes[i] = static_cast<uint8_t>(i);
    // Decode returns the number of PCM bytes produced: 256 samples give 512.
    ASSERT_EQ(codec.Decode(codes.data(), decoded.data(), 256), 512);
    for (int code = 0; code < 256; ++code) {
        EXPECT_EQ(decoded[code], UlawToLinear(static_cast<uint8_t>(code)))
            << "the codec decodes as the table";
        uint8_t back = LinearToUlaw(UlawToLinear(static_cast<uint8_t>(code)));
        // Code 0x00 decodes to -32124, and encoding that value again gives 0x02.
        if (code == 0x00)
            EXPECT_EQ(back, 0x02) << "the encoder never emits 0x00";
        else if (code == 0x7F)
            EXPECT_EQ(back, 0xFF) << "negative zero encodes as zero";
        else
            EXPECT_EQ(back, code) << code;
    }
}

TEST(G711, UlawFullSweepIsMonotonicWithinOneStep) {
    // Starts below any decodable value, so the first sample always passes the order check.
    int previous = -40000;
    for (int x = -32768; x <= 32767; ++x) {
        auto sample = static_cast<int16_t>(x);
        uint8_t code = LinearToUlaw(sample);
        // Across all 65536 inputs the encoder never emits 0x00.
        ASSERT_NE(code, 0x00);
        int y = UlawToLinear(code);
        // Inputs in the trap decode to the 0x02 value instead of the lowest one. They are skipped
        // without updating previous, so they do not break the order check.
        if (code == 0x02 && x < -30076)
            continue;  // the zero-code trap: the loudest negative code is replaced by 0x02
        ASSERT_GE(y, previous) << x;
        previous = y;
        // The segment is bits 4–6 of the inverted code. The step doubles per segment: segment 0
        // gives 8 and segment 7 gives 1024. Past ±32635 the error allowed is 644, because decoding
        // reaches at most ±32124.
        int exponent = ((~code) >> 4) & 7;
        int step = 1 << (exponent + 3);
        ASSERT_LE(std::abs(y - x), std::abs(x) > 32635 ? 32768 - 32124 : step) << x;
    }
}

TEST(G711, AlawGoesThroughUlawAndStaysClose) {
    for (int code = 0; code < 256; ++code) {
        auto a = static_cast<uint8_t>(code);
        int exact = AlawToLinear(a);
        // A-law -> µ-law -> A-law lands on the same code or a neighbour of the same sign.
        uint8_t back = UlawToAlaw(AlawToUlaw(a));
        // The sign bit is preserved after the round trip.
        EXPECT_EQ(back & 0x80, a & 0x80) << code;
        // The allowed error is the larger of 16 and a sixteenth of the value; for 5504 that is
        // 344.
        EXPECT_LE(std::abs(AlawToLinear(back) - exact), std::max(16, std::abs(exact) / 16)) << code;
        int viaUlaw = UlawToLinear(AlawToUlaw(a));
        // For values below 64 the error allowed is 16; above that it is an eighth of the value, so
        // 5504 allows 688.
        int step = std::abs(exact) < 64 ? 16 : std::abs(exact) / 8;
        EXPECT_LE(std::abs(exact - viaUlaw), step) << code;
        // An A-law code with bit 0x80 set is positive (0xD5 is 8, 0x80 is 5504), so a zero reached
        // through µ-law still counts as positive for those codes.
        EXPECT_EQ(exact > 0, viaUlaw > 0 || (viaUlaw == 0 && (code & 0x80))) << code;
    }
    TCodecPCMA codec;
    std::vector<int16_t> all(256), frame(kFrameSamples);
    std::vector<uint8_t> codes(256);
    for (int i = 0; i < 256; ++i)
        codes[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(codec.Decode(codes.data(), all.data(), 256), 512);
    // The PCMA codec decodes through µ-law, so its output equals the µ-law value of the converted
    // code.
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(all[i], UlawToLinear(AlawToUlaw(codes[i])));
}

TEST(G711, AlawFullSweepStaysWithinTheQuantisationStep) {
    TCodecPCMA codec;
    std::vector<int16_t> in(kFrameSamples), out(kFrameSamples);
    std::vector<uint8_t> payload(1024);
    // Sweeps every 16-bit value one frame at a time; in the last frame, values past 32767 are
    // clamped.
    for (int base = -32768; base < 32768; base += kFrameSamples) {
        for (int i = 0; i < kFrameSamples; ++i)
            in[i] = static_cast<int16_t>(std::min(base + i, 32767));
        // Encoding gives one byte per sample, and decoding gives a whole frame in bytes.
        ASSERT_EQ(codec.Encode(in.data(), payload.data()), kFrameSamples);
        ASSERT_EQ(codec.Decode(payload.data(), out.data(), kFrameSamples), kFrameBytes);
        for (int i = 0; i < kFrameSamples; ++i) {
            int x = in[i];
            // The allowed error is a tenth of the value, but never less than 48.
            int tolerance = std::max(48, std::abs(x) / 10);
            if (x < -31100)
                tolerance = 32768 - 30000;  // µ-law's zero-code trap on the way
            else if (std::abs(x) > 32000)
                tolerance = 800;
            ASSERT_LE(std::abs(out[i] - x), tolerance) << x;
        }
    }
}

TEST(GSM, EncodesAndDecodesLikeLibgsmOneFrameLate) {
    constexpr int kFrames = 25;
    std::vector<int16_t> signal = Tone(kFrames * kFrameSamples, 440, 9000);
    // Adds a fixed pseudo-random offset in [-350, 350], so frames differ and are not a pure tone.
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = static_cast<int16_t>(signal[i] + ((i * 7919) % 701) - 350);

    // GSM keeps state from frame to frame, so the encoder and decoder each get their own instance.
    gsm reference = gsm_create();
    gsm referenceDecoder = gsm_create();
    TCodecGSM codec;
    std::vector<std::vector<uint8_t>> expectedPayload;
    std::vector<std::vector<int16_t>> expectedPcm;
    for (int f = 0; f < kFrames; ++f) {
        std::vector<uint8_t> payload(33);
        gsm_encode(reference, signal.data() + f * kFrameSamples, payload.data());
        // Each 33-byte GSM frame begins with the 0xD signature nibble.
        EXPECT_EQ(payload[0] >> 4, 0xD);
        std::vector<int16_t> pcm(kFrameSamples);
        ASSERT_EQ(gsm_decode(referenceDecoder, payload.data(), pcm.data()), 0);
        expectedPayload.push_back(payload);
        expectedPcm.push_back(pcm);
    }
    gsm_destroy(reference);
    gsm_destroy(referenceDecoder);

    uint8_t payload[1024];
    int16_t pcm[1024];
    for (int f = 0; f < kFrames; ++f) {
        // The codec lags libgsm by one frame: its payload for frame f equals the reference payload
        // for frame f-1, and frame 0 is not compared.
        ASSERT_EQ(codec.Encode(signal.data() + f * kFrameSamples, payload), 33);
        if (f > 0) {
            EXPECT_EQ(std::vector<uint8_t>(payload, payload + 33), expectedPayload[f - 1]) << f;
        }
        ASSERT_EQ(codec.Decode(expectedPayload[f].data(), pcm, 33), kFrameBytes);
        // Decoding lags by one frame too, so the first output is silence.
        std::vector<int16_t> expected = f > 0 ? expectedPcm[f - 1] : std::vector<int16_t>(kFrameSamples);
        EXPECT_EQ(std::vector<int16_t>(pcm, pcm + kFrameSamples), expected) << f;
    }
}

TEST(GSM, DamagedPayloadDecodesToSilence) {
    TCodecGSM codec;
    uint8_t bad[33] = {};  // no 0xD signature
    int16_t pcm[1024];
    // The result of this first call is not checked; the calls after it must each return a whole
    // frame of bytes.
    codec.Decode(bad, pcm, 33);
    EXPECT_EQ(codec.Decode(bad, pcm, 10), kFrameBytes);
    EXPECT_EQ(codec.Decode(bad, pcm, 33), kFrameBytes);
    for (int i = 0; i < kFrameSamples; ++i)
        ASSERT_EQ(pcm[i], 0);
    // A packet with no payload at all (its data may point nowhere) is a damaged one too.
    EXPECT_EQ(codec.Decode(nullptr, pcm, 0), kFrameBytes);
    EXPECT_EQ(codec.Decode(nullptr, pcm, 0), kFrameBytes);
    for (int i = 0; i < kFrameSamples; ++i)
        ASSERT_EQ(pcm[i], 0);
}

TEST(Speex, LoadsAndRoundTripsAToneWhenPresent) {
    RegisterStandardCodecs();
    // When the library does not load, the codec must not be registered either.
    if (!TSpeexLibrary::Instance().Loaded()) {
        EXPECT_FALSE(CodecRegistered(kPayloadSpeex));
        GTEST_SKIP() << "libspeex.so.1 not installed";
    }
    ASSERT_TRUE(CodecRegistered(kPayloadSpeex));
    auto encoder = CreateAudioCodec(kPayloadSpeex);
    auto decoder = CreateAudioCodec(kPayloadSpeex);
    ASSERT_TRUE(encoder && decoder);
    EXPECT_EQ(encoder->GetId(), 110);
    std::vector<int16_t> signal = Tone(50 * kFrameSamples, 500, 8000);
    std::vector<int16_t> decoded;
    uint8_t payload[1024];
    int16_t pcm[1024];
    for (int f = 0; f < 50; ++f) {
        int bytes = encoder->Encode(signal.data() + f * kFrameSamples, payload);
        ASSERT_GT(bytes, 0);
        ASSERT_EQ(decoder->Decode(payload, pcm, bytes), kFrameBytes);
        decoded.insert(decoded.end(), pcm, pcm + kFrameSamples);
    }
    // Speex delays its output a little; look for the best alignment.
    double best = 0;
    for (int lag = 0; lag < 200; ++lag)
        best = std::max(best, Correlation(signal.data() + 1000, decoded.data() + 1000 + lag, 6000));
    EXPECT_GT(best, 0.9);
}

// Variable bit rate: the encoder spends fewer bits on quiet frames than on busy ones, so the payload
// size follows the signal; a constant-rate encoder of the same quality writes the same size throughout.
TEST(Speex, VariableBitRateFollowsTheSignal) {
    if (!TSpeexLibrary::Instance().Loaded()) GTEST_SKIP() << "libspeex.so.1 not installed";
    // 100 frames: the first 50 are silence and the last 50 are noise.
    std::vector<int16_t> signal(100 * kFrameSamples, 0);  // 1 s of silence, then 1 s of noise
    uint32_t state = 12345;
    for (size_t i = 50 * kFrameSamples; i < signal.size(); ++i) {
        // A fixed linear congruential generator, so the noise is the same on every run; values
        // fall in [-8000, 8000].
        state = state * 1103515245u + 12345u;
        signal[i] = static_cast<int16_t>(int((state >> 16) % 16001) - 8000);
    }
    auto sizes = [&](IAudioCodec& codec) {
        std::vector<int> out;
        uint8_t payload[1024];
        for (size_t f = 0; f < 100; ++f)
            out.push_back(codec.Encode(signal.data() + f * kFrameSamples, payload));
        return out;
    };
    // The largest and smallest helpers look at frames from to to-1.
    auto largest = [](const std::vector<int>& v, size_t from, size_t to) {
        return *std::max_element(v.begin() + from, v.begin() + to);
    };
    auto smallest = [](const std::vector<int>& v, size_t from, size_t to) {
        return *std::min_element(v.begin() + from, v.begin() + to);
    };
    TCodecSpeex standard;
    TCodecSpeex constant(TSpeexSettings{.vbr = false});
    auto vbr = sizes(standard), cbr = sizes(constant);
    EXPECT_EQ(smallest(cbr, 0, 100), largest(cbr, 0, 100)) << "constant rate: one size";
    // Frames 0–9 and 50–59 are left out so the encoder can settle after each change of signal.
    EXPECT_LT(largest(vbr, 10, 50), smallest(vbr, 60, 100)) << "silence costs fewer bits than noise";
    // Quiet frames under variable rate are smaller than a frame at constant rate.
    EXPECT_LT(largest(vbr, 10, 50), cbr[20]);
    EXPECT_NE(vbr, cbr) << "the setting changes the bitstream";
    // The decoder reads both.
    TCodecSpeex decoder;
    uint8_t payload[1024];
    int16_t pcm[1024];
    // Every seventh frame from the variable-rate encoder must decode to one whole frame.
    for (size_t f = 0; f < 100; f += 7) {
        int bytes = standard.Encode(signal.data() + f * kFrameSamples, payload);
        EXPECT_EQ(decoder.Decode(payload, pcm, bytes), kFrameBytes);
    }
}

TEST(Registry, StandardCodecsAndReplacement) {
    RegisterStandardCodecs();
    // Payload types 0, 3 and 8 are registered as standard codecs, each with 160 samples per frame.
    for (int id : {0, 3, 8}) {
        ASSERT_TRUE(CodecRegistered(id));
        auto codec = CreateAudioCodec(id);
        ASSERT_TRUE(codec);
        EXPECT_EQ(codec->GetId(), id);
        EXPECT_EQ(codec->GetSampleCount(), 160);
    }
    // Payload type 18 is not registered before the test adds it.
    EXPECT_FALSE(CodecRegistered(18));
    EXPECT_EQ(CreateAudioCodec(18), nullptr);
    RegisterCodec([] { return std::make_shared<TCodecPCMU>(); }, 18);
    EXPECT_TRUE(CodecRegistered(18));
    // Registering again under the same number replaces the factory: the last one registered wins.
    RegisterCodec([] { return std::make_shared<TCodecPCMA>(); }, 18);
    EXPECT_EQ(CreateAudioCodec(18)->GetId(), kPayloadPCMA);
}
