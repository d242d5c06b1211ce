// Per 20 ms frame: encode and decode time of each codec, compared with references measured in the same
// run (libgsm alone for GSM, libopus alone with the phone's settings for Opus, a textbook per-sample G.711
// loop), and the whole send path (capture frame -> encode -> RTP) and receive path (RTP parse -> decode
// -> jitter buffer -> playout) of a call.
#include <benchmark/benchmark.h>
#include <gsm/gsm.h>
#include <opus/opus.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "client/voice/CodecG711.h"
#include "client/voice/CodecGSM.h"
#include "client/voice/CodecOpus.h"
#include "client/voice/CodecSpeex.h"
#include "client/voice/RtpSession.h"

using namespace vela::voice;

namespace {

// 50 frames at Rate: two tones and a little noise.
std::vector<int16_t> Speech(int rate) {
    // Each sample is 6000·sin(300 Hz) + 3000·sin(1270 Hz) plus a deterministic offset `(i·7919 mod
    // 601) − 300` in [−300, 300]. The peak is at most 9300, well inside int16. For example, at i =
    // 1 the offset is 106 − 300 = −194.
    std::vector<int16_t> s(size_t(FrameSamplesAt(rate)) * 50);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<int16_t>(6000 * std::sin(2 * std::numbers::pi * 300 * double(i) / rate) +
                                    3000 * std::sin(2 * std::numbers::pi * 1270 * double(i) / rate) +
                                    double(int((i * 7919) % 601) - 300));
    return s;
}

// The input at 8000 Hz, or at the wideband rate Opus runs at.
const std::vector<int16_t>& Input(int rate = kSampleRate) {
    // Both signals are built once, on the first call, and shared by every benchmark. Any rate
    // other than `kWidebandRate` gets the 8000 Hz signal.
    static const std::vector<int16_t> narrow = Speech(kSampleRate), wide = Speech(kWidebandRate);
    return rate == kWidebandRate ? wide : narrow;
}

// The textbook µ-law encoder (segment search per sample), as a reference for the table-driven codec.
uint8_t TextbookUlaw(int sample) {
    static const int segEnd[8] = {0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF, 0x3FFF, 0x7FFF};
    // For a positive sample, XOR with 0xFF inverts every bit, so the sign bit ends up set. For a
    // negative sample, XOR with 0x7F inverts only the low seven bits, leaving the sign bit clear.
    int mask = 0xFF;
    if (sample < 0) {
        sample = -sample;
        mask = 0x7F;
    }
    // Clipping at 32635 means that adding the 0x84 bias reaches at most 0x7FFF, the last segment's
    // end. This also holds for −32768, whose negation is clipped the same way.
    sample = std::min(sample, 32635) + 0x84;
    int seg = 0;
    while (seg < 8 && sample > segEnd[seg])
        ++seg;
    // The segment goes in bits 4–6 and the four bits just below the segment's leading bit become
    // the mantissa. Tracing sample 0: it is biased to 132, falls in segment 0, gets mantissa (132
    // >> 3) & 0xF = 0, and 0 ^ 0xFF gives the code 0xFF.
    return static_cast<uint8_t>(((seg << 4) | ((sample >> (seg + 3)) & 0xF)) ^ mask);
}

// Undoes the encoder. It inverts the code, rebuilds the mantissa with a half step plus the bias,
// shifts by the segment, and removes the bias; a set top bit after inversion means negative.
// Tracing 0xFF: it inverts to 0, gives t = 132, and decodes to 132 − 132 = 0.
int TextbookUlawDecode(uint8_t code) {
    code = static_cast<uint8_t>(~code);
    int t = ((code & 0x0F) << 3) + 0x84;
    t <<= (code & 0x70) >> 4;
    return (code & 0x80) ? 0x84 - t : t - 0x84;
}

// One codec object encodes successive frames, cycling through the 50 frames so the input varies
// between iterations.
template <typename Codec>
void BM_Encode(benchmark::State& state) {
    Codec codec;
    const int16_t* input = Input(codec.GetSampleRate()).data();
    const size_t samples = size_t(codec.GetSampleCount());
    uint8_t payload[1024];
    size_t frame = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(codec.Encode(input + frame * samples, payload));
        frame = (frame + 1) % 50;
    }
}

// Payloads and their byte counts are prepared by a separate encoder outside the timed loop, so
// only decoding is measured. The timed codec object never encodes.
template <typename Codec>
void BM_Decode(benchmark::State& state) {
    Codec codec;
    const int16_t* input = Input(codec.GetSampleRate()).data();
    const size_t samples = size_t(codec.GetSampleCount());
    std::vector<std::vector<uint8_t>> payloads(50, std::vector<uint8_t>(1024));
    std::vector<int> sizes(50);
    {
        Codec encoder;
        for (size_t f = 0; f < 50; ++f)
            sizes[f] = encoder.Encode(input + f * samples, payloads[f].data());
    }
    std::vector<int16_t> pcm(kMaxDecodedSamples);
    size_t frame = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(codec.Decode(payloads[frame].data(), pcm.data(), sizes[frame]));
        frame = (frame + 1) % 50;
    }
}

// Encodes the same 8000 Hz frames sample by sample with the segment search, as the reference for
// the PCMU encode ratio.
void BM_TextbookUlawEncode(benchmark::State& state) {
    uint8_t payload[kFrameSamples];
    size_t frame = 0;
    for (auto _ : state) {
        const int16_t* in = Input().data() + frame * kFrameSamples;
        for (int i = 0; i < kFrameSamples; ++i)
            payload[i] = TextbookUlaw(in[i]);
        benchmark::DoNotOptimize(payload);
        frame = (frame + 1) % 50;
    }
}

// Decodes only the first frame's codes on every iteration.
void BM_TextbookUlawDecode(benchmark::State& state) {
    uint8_t payload[kFrameSamples];
    for (int i = 0; i < kFrameSamples; ++i)
        payload[i] = TextbookUlaw(Input()[i]);
    int16_t pcm[kFrameSamples];
    for (auto _ : state) {
        for (int i = 0; i < kFrameSamples; ++i)
            pcm[i] = static_cast<int16_t>(TextbookUlawDecode(payload[i]));
        benchmark::DoNotOptimize(pcm);
    }
}

// `gsm_encode` takes a non-const sample pointer, hence the `const_cast`; each call writes one
// 33-byte frame.
void BM_LibgsmEncode(benchmark::State& state) {
    gsm g = gsm_create();
    gsm_byte payload[33];
    size_t frame = 0;
    for (auto _ : state) {
        gsm_encode(g, const_cast<int16_t*>(Input().data() + frame * kFrameSamples), payload);
        benchmark::DoNotOptimize(payload);
        frame = (frame + 1) % 50;
    }
    gsm_destroy(g);
}

void BM_LibgsmDecode(benchmark::State& state) {
    gsm g = gsm_create();
    std::vector<std::vector<gsm_byte>> payloads(50, std::vector<gsm_byte>(33));
    for (int f = 0; f < 50; ++f)
        gsm_encode(g, const_cast<int16_t*>(Input().data() + f * kFrameSamples), payloads[f].data());
    // A fresh state is created so the timed decoder starts from a reset state rather than from the
    // encoder's.
    gsm_destroy(g);
    g = gsm_create();
    int16_t pcm[kFrameSamples];
    size_t frame = 0;
    for (auto _ : state) {
        gsm_decode(g, payloads[frame].data(), pcm);
        benchmark::DoNotOptimize(pcm);
        frame = (frame + 1) % 50;
    }
    gsm_destroy(g);
}

// libopus alone with the encoder settings TCodecOpus uses, at the wideband rate.
OpusEncoder* PlainOpusEncoder() {
    const TOpusSettings settings;
    int error = OPUS_OK;
    OpusEncoder* encoder = opus_encoder_create(kWidebandRate, 1, OPUS_APPLICATION_VOIP, &error);
    if (error != OPUS_OK || !encoder) return nullptr;
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(settings.bitrate));
    opus_encoder_ctl(encoder, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(settings.complexity));
    opus_encoder_ctl(encoder, OPUS_SET_INBAND_FEC(settings.inbandFec ? 1 : 0));
    opus_encoder_ctl(encoder, OPUS_SET_PACKET_LOSS_PERC(settings.lossPercent));
    return encoder;
}

constexpr int kWideFrame = FrameSamplesAt(kWidebandRate);

void BM_LibopusEncode(benchmark::State& state) {
    OpusEncoder* encoder = PlainOpusEncoder();
    if (!encoder) return state.SkipWithError("libopus encoder could not be created");
    uint8_t payload[1024];
    size_t frame = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(opus_encode(encoder, Input(kWidebandRate).data() + frame * kWideFrame,
                                             kWideFrame, payload, 1024));
        frame = (frame + 1) % 50;
    }
    opus_encoder_destroy(encoder);
}

void BM_LibopusDecode(benchmark::State& state) {
    OpusEncoder* encoder = PlainOpusEncoder();
    int error = OPUS_OK;
    OpusDecoder* decoder = opus_decoder_create(kWidebandRate, 1, &error);
    // Either handle may have been created alone, so each is freed separately before skipping.
    if (!encoder || !decoder) {
        if (encoder) opus_encoder_destroy(encoder);
        if (decoder) opus_decoder_destroy(decoder);
        return state.SkipWithError("libopus could not be set up");
    }
    std::vector<std::vector<uint8_t>> payloads(50, std::vector<uint8_t>(1024));
    std::vector<int> sizes(50);
    for (size_t f = 0; f < 50; ++f)
        sizes[f] = opus_encode(encoder, Input(kWidebandRate).data() + f * kWideFrame, kWideFrame,
                               payloads[f].data(), 1024);
    opus_encoder_destroy(encoder);
    std::vector<int16_t> pcm(kMaxDecodedSamples);
    size_t frame = 0;
    for (auto _ : state) {
        // As TCodecOpus::Decode asks: room for the longest packet.
        benchmark::DoNotOptimize(opus_decode(decoder, payloads[frame].data(), sizes[frame], pcm.data(),
                                             kWidebandRate * 120 / 1000, 0));
        frame = (frame + 1) % 50;
    }
    opus_decoder_destroy(decoder);
}

// Stands in for events, network and speaker all at once, reporting every call active and buffers
// always free. `DoNotOptimize` on the last packet byte and on the buffer keeps the work that
// produced them from being optimized away.
struct TNull : IRtpSessionEvents, IRtpSender, ISipSpeaker {
    void OnMediaDtmf(char) override {}
    void OnMediaSilence() override {}
    void OnMediaStopPlaying() override {}
    bool MediaCallActive() override { return true; }
    void SendRtp(const uint8_t* data, int length) override { benchmark::DoNotOptimize(data[length - 1]); }
    void Play(const void* buffer, int) override { benchmark::DoNotOptimize(buffer); }
    bool BuffersAvailable() override { return true; }
    int SampleRate() const override { return rate; }
    int rate = kSampleRate;  // the call's: no resampling on the way out
};

// The argument is an RTP payload type. Codecs are registered before looking up its rate, and each
// iteration feeds one frame at the codec's own rate through the session to `TNull::SendRtp`.
void BM_SendPath(benchmark::State& state) {
    RegisterStandardCodecs();
    const int payload = static_cast<int>(state.range(0));
    const int rate = CodecSampleRate(payload), samples = FrameSamplesAt(rate);
    TNull null;
    TRtpSession session(&null);
    session.SetCodec(payload);
    session.SetSender(&null);
    size_t frame = 0;
    for (auto _ : state) {
        session.OnMicrophone(Input(rate).data() + frame * size_t(samples), samples);
        frame = (frame + 1) % 50;
    }
}

void BM_ReceivePath(benchmark::State& state) {
    RegisterStandardCodecs();
    const int payload = static_cast<int>(state.range(0));
    const int rate = CodecSampleRate(payload), samples = FrameSamplesAt(rate);
    // The RTP clock rate can differ from the sample rate, so timestamps advance by frame samples
    // at the clock rate.
    const uint32_t ticks = uint32_t(FrameSamplesAt(CodecClockRate(payload)));  // RTP clock per frame
    // Held in a `shared_ptr` because `SetSpeaker` takes one.
    auto null = std::make_shared<TNull>();
    null->rate = rate;
    // Packets as a sender of that codec makes them.
    std::vector<std::vector<uint8_t>> packets;
    {
        // Records each packet a real sender session produces. The 51st frame reuses frame 0's
        // samples.
        struct TCapture : IRtpSender {
            std::vector<std::vector<uint8_t>>* out;
            void SendRtp(const uint8_t* d, int n) override { out->emplace_back(d, d + n); }
        } capture;
        capture.out = &packets;
        TRtpSession sender(null.get());
        sender.SetCodec(payload);
        sender.SetSender(&capture);
        for (size_t f = 0; f < 51; ++f)
            sender.OnMicrophone(Input(rate).data() + (f % 50) * size_t(samples), samples);
    }
    // Each packet arrives on time and the playout tick that follows plays it.
    int64_t now = 0;
    // The session reads its time through this lambda, and the loop advances it by 20 per packet,
    // one frame.
    TRtpSession session(null.get(), [&now] { return now; });
    session.SetCodec(payload);
    session.SetSpeaker(null);
    uint16_t seq = 1;
    size_t i = 0;
    for (auto _ : state) {
        auto& p = packets[i];
        // Rewrites the big-endian RTP sequence number (bytes 2–3) and timestamp (bytes 4–7), so
        // replayed packets arrive in order and are not seen as duplicates. For example, seq 3 with
        // ticks of 160 gives 480, written as the bytes 00 00 01 E0.
        const uint32_t timeStamp = seq * ticks;
        p[2] = static_cast<uint8_t>(seq >> 8);
        p[3] = static_cast<uint8_t>(seq);
        for (int b = 0; b < 4; ++b)
            p[4 + b] = static_cast<uint8_t>(timeStamp >> (24 - 8 * b));
        session.OnReceiveAudio(p.data(), static_cast<int>(p.size()));
        session.PlayoutTick();
        now += 20;
        ++seq;
        i = (i + 1) % packets.size();
    }
}

// Records each successful run's adjusted real time per iteration, keyed by benchmark name, while
// still printing the normal console table.
class TCollector : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> Ns;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (!r.error_occurred) Ns[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

BENCHMARK(BM_Encode<TCodecPCMU>);
BENCHMARK(BM_Decode<TCodecPCMU>);
BENCHMARK(BM_Encode<TCodecPCMA>);
BENCHMARK(BM_Decode<TCodecPCMA>);
BENCHMARK(BM_TextbookUlawEncode);
BENCHMARK(BM_TextbookUlawDecode);
BENCHMARK(BM_Encode<TCodecGSM>);
BENCHMARK(BM_Decode<TCodecGSM>);
BENCHMARK(BM_LibgsmEncode);
BENCHMARK(BM_LibgsmDecode);
BENCHMARK(BM_Encode<TCodecOpus>);
BENCHMARK(BM_Decode<TCodecOpus>);
BENCHMARK(BM_LibopusEncode);
BENCHMARK(BM_LibopusDecode);
BENCHMARK(BM_SendPath)->Arg(kPayloadPCMU)->Arg(kPayloadPCMA)->Arg(kPayloadGSM)->Arg(kPayloadOpus);
BENCHMARK(BM_ReceivePath)->Arg(kPayloadPCMU)->Arg(kPayloadPCMA)->Arg(kPayloadGSM)->Arg(kPayloadOpus);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    TCollector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A missing name reads as 0, and a zero denominator gives a ratio of 0.
    auto ns = [&](const std::string& name) { return reporter.Ns.count(name) ? reporter.Ns[name] : 0.0; };
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    // The summary needs every row: one that could not be measured (or was filtered out) gives no figures.
    std::vector<std::string> needed = {
        "BM_Encode<TCodecPCMU>", "BM_Decode<TCodecPCMU>", "BM_Encode<TCodecPCMA>", "BM_Decode<TCodecPCMA>",
        "BM_TextbookUlawEncode", "BM_TextbookUlawDecode", "BM_Encode<TCodecGSM>",  "BM_Decode<TCodecGSM>",
        "BM_LibgsmEncode",       "BM_LibgsmDecode",       "BM_Encode<TCodecOpus>", "BM_Decode<TCodecOpus>",
        "BM_LibopusEncode",      "BM_LibopusDecode"};
    // These match the names Google Benchmark gives `Arg` variants: `BM_SendPath/<payload type>`.
    for (int codec : {kPayloadPCMU, kPayloadPCMA, kPayloadGSM, kPayloadOpus})
        for (const char* path : {"BM_SendPath/", "BM_ReceivePath/"})
            needed.push_back(path + std::to_string(codec));
    bool measured = true;
    for (const auto& name : needed)
        if (!reporter.Ns.count(name)) {
            std::fprintf(stderr, "media_codec_bench: %s was not measured\n", name.c_str());
            measured = false;
        }
    // Any missing row makes the whole summary unreliable, so nothing is printed and the exit
    // status is 1.
    if (!measured) {
        benchmark::Shutdown();
        return 1;
    }
    // `%%` prints a literal percent sign.
    std::printf(
        "\nMedia cost per 20 ms frame (ns; goals: G.711 <= 1000, GSM within 10%% of libgsm, path <= "
        "20000, receive path within 3x the send path)\n");
    std::printf(
        "  PCMU encode %8.0f  decode %8.0f   textbook loop: encode %8.0f decode %8.0f  ratio %.2f / %.2f\n",
        ns("BM_Encode<TCodecPCMU>"), ns("BM_Decode<TCodecPCMU>"), ns("BM_TextbookUlawEncode"),
        ns("BM_TextbookUlawDecode"), ratio(ns("BM_Encode<TCodecPCMU>"), ns("BM_TextbookUlawEncode")),
        ratio(ns("BM_Decode<TCodecPCMU>"), ns("BM_TextbookUlawDecode")));
    std::printf("  PCMA encode %8.0f  decode %8.0f\n", ns("BM_Encode<TCodecPCMA>"),
                ns("BM_Decode<TCodecPCMA>"));
    std::printf(
        "  GSM  encode %8.0f  decode %8.0f   libgsm alone: encode %8.0f decode %8.0f  ratio %.2f / %.2f\n",
        ns("BM_Encode<TCodecGSM>"), ns("BM_Decode<TCodecGSM>"), ns("BM_LibgsmEncode"), ns("BM_LibgsmDecode"),
        ratio(ns("BM_Encode<TCodecGSM>"), ns("BM_LibgsmEncode")),
        ratio(ns("BM_Decode<TCodecGSM>"), ns("BM_LibgsmDecode")));
    std::printf(
        "  Opus encode %8.0f  decode %8.0f   libopus alone: encode %8.0f decode %8.0f  ratio %.2f / %.2f"
        "  (16 kHz; no goal)\n",
        ns("BM_Encode<TCodecOpus>"), ns("BM_Decode<TCodecOpus>"), ns("BM_LibopusEncode"),
        ns("BM_LibopusDecode"), ratio(ns("BM_Encode<TCodecOpus>"), ns("BM_LibopusEncode")),
        ratio(ns("BM_Decode<TCodecOpus>"), ns("BM_LibopusDecode")));
    // One row per payload type, comparing the receive path against the send path for the same
    // codec.
    for (int codec : {kPayloadPCMU, kPayloadPCMA, kPayloadGSM, kPayloadOpus}) {
        const double send = ns("BM_SendPath/" + std::to_string(codec));
        const double receive = ns("BM_ReceivePath/" + std::to_string(codec));
        std::printf("  payload %d: send path %8.0f  receive path %8.0f  receive/send %.2f%s\n", codec, send,
                    receive, ratio(receive, send),
                    codec == kPayloadOpus ? "  (Opus at 16 kHz; no goal)" : "");
    }
    benchmark::Shutdown();
    return 0;
}
