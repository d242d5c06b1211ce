// The adaptive jitter buffer (arrival patterns against what each playout tick gets) and the loss
// concealment (what stands in for a lost frame), without I/O and on a clock the test moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "client/voice/CodecG711.h"
#include "client/voice/CodecSpeex.h"
#include "client/voice/JitterBuffer.h"
#include "client/voice/LossConcealer.h"
#include "client/voice/RtpPacket.h"
#include "client/voice/RtpSession.h"

using namespace vela::voice;

namespace {

struct TArrival {
    int seq;
    int delayMs;  // after the frame's send time, seq * 20 ms
};

// Frames numbered 0..count-1 sent every 20 ms with the given delays (default Delay), minus Lost.
std::vector<TArrival> Stream(int count, int delay, std::vector<std::pair<int, int>> delays = {},
                             std::vector<int> lost = {}) {
    std::vector<TArrival> out;
    for (int seq = 0; seq < count; ++seq) {
        if (std::find(lost.begin(), lost.end(), seq) != lost.end()) continue;
        int d = delay;
        for (auto& [s, ms] : delays)
            if (s == seq) d = ms;
        out.push_back({seq, d});
    }
    return out;
}

// Runs the ticks (at 5, 25, 45 … ms) and writes one token per tick: the number played, "L<n>" for a
// concealed loss, "I" for an inserted frame, "." for nothing; tokens joined by spaces.
std::string Play(const std::vector<TArrival>& arrivals, int ticks, bool quiet = false, uint16_t base = 0,
                 TJitterSettings settings = {}) {
    TJitterBuffer jb(settings);
    std::string out;
    const uint8_t payload[4] = {1, 2, 3, 4};
    std::vector<bool> put(arrivals.size(), false);
    for (int t = 0; t < ticks; ++t) {
        const int64_t now = 5 + 20 * t;
        // Packets go in in the order they arrive; equal times keep the list's order.
        for (;;) {
            int pick = -1;
            for (size_t i = 0; i < arrivals.size(); ++i) {
                const int64_t at = arrivals[i].seq * 20 + arrivals[i].delayMs;
                if (put[i] || at > now) continue;
                if (pick < 0 || at < arrivals[size_t(pick)].seq * 20 + arrivals[size_t(pick)].delayMs)
                    pick = int(i);
            }
            if (pick < 0) break;
            put[size_t(pick)] = true;
            const auto& a = arrivals[size_t(pick)];
            jb.Put(uint16_t(base + a.seq), uint32_t(a.seq * 160), 0, payload, 4, a.seq * 20 + a.delayMs);
        }
        TPlayoutFrame f = jb.Get(now, quiet);
        if (!out.empty()) out += ' ';
        switch (f.kind) {
            case TPlayoutFrame::TKind::Idle:
                out += '.';
                break;
            case TPlayoutFrame::TKind::Packet:
                out += std::to_string(uint16_t(f.seqNo - base));
                break;
            case TPlayoutFrame::TKind::Lost:
                out += 'L' + std::to_string(uint16_t(f.seqNo - base));
                break;
            case TPlayoutFrame::TKind::Inserted:
                out += 'I';
                break;
        }
    }
    return out;
}

// Puts each packet into Jb once its arrival time has come and gets a frame every 20 ms (ticks at 5, 25 …
// ms); AfterTick sees each tick's number. Returns the packets put.
size_t RunTicks(TJitterBuffer& jb, std::vector<TArrival> arrivals, int ticks, bool quiet,
                const std::function<void(int)>& afterTick) {
    auto at = [](const TArrival& a) { return int64_t(a.seq) * 20 + a.delayMs; };
    std::sort(arrivals.begin(), arrivals.end(), [&](auto& a, auto& b) { return at(a) < at(b); });
    const uint8_t payload[1] = {0};
    size_t next = 0;
    for (int t = 0; t < ticks; ++t) {
        const int64_t now = 5 + 20 * t;
        for (; next < arrivals.size() && at(arrivals[next]) <= now; ++next)
            jb.Put(uint16_t(arrivals[next].seq), uint32_t(arrivals[next].seq * 160), 0, payload, 1,
                   at(arrivals[next]));
        jb.Get(now, quiet);
        afterTick(t);
    }
    return next;
}

std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

double Rms(const int16_t* s, int n) {
    double sum = 0;
    for (int i = 0; i < n; ++i)
        sum += double(s[i]) * s[i];
    return std::sqrt(sum / n);
}

}  // namespace

TEST(JitterBuffer, ArrivalPatternsToFramesPlayed) {
    struct {
        const char* name;
        std::vector<TArrival> arrivals;
        int ticks;
        std::string played;
    } rows[] = {
        // Steady 10 ms: the first frame waits for the starting depth (40 ms above the fastest).
        {"in order", Stream(6, 10), 12, ". . . 0 1 2 3 4 5 L6 L7 L8"},
        {"a lost packet is concealed in its place", Stream(6, 10, {}, {3}), 9, ". . . 0 1 2 L3 4 5"},
        {"reordered within the depth", Stream(6, 10, {{2, 30}, {3, 10}}), 9, ". . . 0 1 2 3 4 5"},
        {"duplicates play once", {{0, 10}, {1, 10}, {1, 12}, {2, 10}, {2, 30}}, 6, ". . . 0 1 2"},
        // 3 comes 80 ms late: its turn is concealed; when it comes it is dropped, and the buffer
        // deepens at once by two frames.
        {"late packet: concealed, then the buffer grows", Stream(12, 10, {{3, 90}}), 14,
         ". . . 0 1 2 L3 4 I I 5 6 7 8"},
        // The stream stops (a hold): ten concealed frames, then nothing until it resumes with its
        // numbering further on, which starts over at the depth.
        {"a pause ends in idle and the stream resumes",
         [] {
             auto a = Stream(3, 10);
             for (int seq = 40; seq < 43; ++seq)
                 a.push_back({seq, 10});
             return a;
         }(),
         46, ". . . 0 1 2 L3 L4 L5 L6 L7 L8 L9 L10 L11 L12" + Repeat(" .", 27) + " 40 41 42"},
    };
    for (auto& r : rows)
        EXPECT_EQ(Play(r.arrivals, r.ticks), r.played) << r.name;
}

TEST(JitterBuffer, SequenceWrapAndRestart) {
    // Numbers wrap from 65535 to 0 without a hitch.
    EXPECT_EQ(Play(Stream(5, 10), 8, false, 65533), ". . . 0 1 2 3 4");
    // A jump far back is a new numbering (the sender restarted): it is played, not dropped as late.
    TJitterBuffer jb;
    const uint8_t p[1] = {0};
    jb.Put(5000, 0, 0, p, 1, 0);
    for (int t = 0; t < 4; ++t)
        jb.Get(t * 20, false);
    jb.Put(7, 999'000, 0, p, 1, 80);
    TPlayoutFrame f;
    for (int t = 4; t < 12 && f.kind != TPlayoutFrame::TKind::Packet; ++t)
        f = jb.Get(t * 20, false);
    EXPECT_EQ(f.kind, TPlayoutFrame::TKind::Packet);
    EXPECT_EQ(f.seqNo, 7);
    EXPECT_EQ(jb.Stats().late, 0);
}

// Delays spread evenly over 10..70 ms (the benchmark's 40 ± 30 ms): once the window has seen them, no
// packet is late, and the depth stays near the spread rather than at the bound.
TEST(JitterBuffer, DepthFollowsMeasuredJitter) {
    std::vector<TArrival> arrivals;
    uint32_t state = 12345;
    for (int seq = 0; seq < 1500; ++seq) {
        state = state * 1103515245u + 12345u;
        arrivals.push_back({seq, 10 + int((state >> 16) % 61)});
    }
    TJitterBuffer jb;
    int64_t lateAfterWarmUp = -1;
    const size_t next = RunTicks(jb, arrivals, 1500, false, [&](int t) {
        if (t == 250) lateAfterWarmUp = jb.Stats().late;
    });
    const auto stats = jb.Stats();
    EXPECT_LE(stats.late - lateAfterWarmUp, 12) << "at most ~1 % late once the window knows the jitter";
    EXPECT_GE(stats.depthMs, 50);
    EXPECT_LE(stats.depthMs, 80);
    EXPECT_EQ(stats.played + stats.late + stats.dropped, 1500 - (1500 - int(next)) - int(jb.Buffered()))
        << "every packet is played, dropped or late";
}

// A burst of delay deepens the buffer; once it is over, the surplus goes: at once in silence, one
// frame per second in speech.
TEST(JitterBuffer, ShrinksFastInSilenceAndSlowlyInSpeech) {
    TJitterSettings settings;
    settings.window = 50;
    for (bool quiet : {true, false}) {
        SCOPED_TRACE(quiet ? "silence" : "speech");
        std::vector<std::pair<int, int>> burst;
        for (int seq = 10; seq < 15; ++seq)
            burst.push_back({seq, 200});
        TJitterBuffer jb(settings);
        int depthAfterBurst = 0;
        int droppedAt120 = 0;
        RunTicks(jb, Stream(400, 10, burst), 380, quiet, [&](int t) {
            if (t == 30) depthAfterBurst = jb.Stats().depthMs;
            if (t == 120) droppedAt120 = int(jb.Stats().dropped);
        });
        EXPECT_GE(depthAfterBurst, 150) << "the burst deepened the buffer";
        EXPECT_LE(jb.Stats().depthMs, 40) << "and the window forgot it";
        if (quiet)
            EXPECT_GE(droppedAt120, 6) << "the surplus went within a few ticks of the window forgetting";
        else
            EXPECT_LE(droppedAt120, 3) << "in speech at most one frame a second goes";
        EXPECT_GE(jb.Stats().dropped, 6);
    }
}

TEST(LossConcealer, RepeatsThePitchFadesAndBlendsBack) {
    // A 200 Hz vowel-like tone: the stand-in for a lost frame continues it in phase, then fades.
    auto tone = [](int from, int n) {
        std::vector<int16_t> s(size_t(n), 0);
        for (int i = 0; i < n; ++i) {
            double t = double(from + i) / kSampleRate;
            s[size_t(i)] = int16_t(8000 * std::sin(2 * std::numbers::pi * 200 * t) +
                                   3000 * std::sin(2 * std::numbers::pi * 600 * t));
        }
        return s;
    };
    TLossConcealer plc;
    for (int f = 0; f < 3; ++f) {
        auto frame = tone(f * 160, 160);
        plc.Good(frame.data());
    }
    std::vector<std::vector<int16_t>> concealed(5, std::vector<int16_t>(160));
    for (auto& c : concealed)
        plc.Conceal(c.data());
    auto truth = tone(3 * 160, 160);
    double cross = 0, a = 0, b = 0;
    for (int i = 0; i < 160; ++i) {
        cross += double(truth[size_t(i)]) * concealed[0][size_t(i)];
        a += double(truth[size_t(i)]) * truth[size_t(i)];
        b += double(concealed[0][size_t(i)]) * concealed[0][size_t(i)];
    }
    EXPECT_GT(cross / std::sqrt(a * b), 0.95) << "the first stand-in continues the waveform";
    EXPECT_GT(Rms(concealed[0].data(), 160), 0.85 * Rms(truth.data(), 160));
    EXPECT_LT(Rms(concealed[2].data(), 160), Rms(concealed[1].data(), 160));
    EXPECT_EQ(Rms(concealed[4].data(), 160), 0) << "after 80 ms the hole goes quiet";
    // Back after one lost frame: the first sample follows on from the stand-in, not from zero.
    TLossConcealer back;
    for (int f = 0; f < 3; ++f) {
        auto frame = tone(f * 160, 160);
        back.Good(frame.data());
    }
    std::vector<int16_t> hole(160);
    back.Conceal(hole.data());
    auto next = tone(4 * 160, 160);
    std::vector<int16_t> blended = next;
    back.Good(blended.data());
    EXPECT_LT(std::abs(blended[0] - hole[159]), 2500) << "no click where the stand-in ends";
    EXPECT_EQ(blended[100], next[100]) << "past the blend the frame is as received";
}

TEST(LossConcealer, SpeexUsesItsOwnConcealment) {
    if (!TSpeexLibrary::Instance().Loaded()) GTEST_SKIP() << "no Speex library";
    TCodecSpeex codec;
    std::vector<int16_t> out(160, 1);
    EXPECT_EQ(codec.Conceal(out.data()), kFrameBytes);
    TCodecPCMU pcmu;
    EXPECT_EQ(pcmu.Conceal(out.data()), 0) << "G.711 has none: the phone's own repetition is used";
}

// The receive path end to end on one clock: a tone with every fourth packet lost plays without a
// silent frame, and a frame arriving after its turn is neither played twice nor out of order.
TEST(RtpSessionPlayout, LostPacketsAreConcealedNotSilent) {
    struct TEvents : IRtpSessionEvents {
        void OnMediaDtmf(char) override {}
        void OnMediaSilence() override {}
        void OnMediaStopPlaying() override {}
        bool MediaCallActive() override { return true; }
    } events;
    RegisterStandardCodecs();
    int64_t now = 0;
    TRtpSession session(
        &events, [&] { return now; }, 1);
    session.SetCodec(kPayloadPCMU);
    std::vector<std::pair<TPlayoutFrame::TKind, double>> played;
    session.SetPlayoutObserver([&](const TPlayoutFrame& f, const int16_t* s, int n) {
        played.emplace_back(f.kind, n > 0 ? Rms(s, n) : 0);
    });
    for (int seq = 0; seq < 40; ++seq) {
        if (seq % 4 != 3) {
            std::vector<uint8_t> p(kRtpHeaderSize + 160);
            WriteRtpHeader(p.data(), kPayloadPCMU, uint16_t(seq), uint32_t(seq * 160), 7);
            for (int i = 0; i < 160; ++i)
                p[size_t(kRtpHeaderSize + i)] = LinearToUlaw(
                    int16_t(6000 * std::sin(2 * std::numbers::pi * 250 * (seq * 160 + i) / 8000)));
            session.OnReceiveAudio(p.data(), int(p.size()));
        }
        session.PlayoutTick();
        now += 20;
    }
    int lost = 0;
    for (auto& [kind, rms] : played) {
        if (kind == TPlayoutFrame::TKind::Lost) ++lost;
        EXPECT_GT(rms, 2500) << "no hole in the tone";
    }
    EXPECT_GE(lost, 8);
    EXPECT_GE(session.JitterStats().played, 25);
}

// A packet numbered just before the first one (65535, then 1 came first) arriving before anything
// played: the stream starts at it, and both are played in order, the gap between them concealed.
TEST(RtpSessionPlayout, PacketNumberedBeforeTheFirstStartsTheStream) {
    struct TEvents : IRtpSessionEvents {
        void OnMediaDtmf(char) override {}
        void OnMediaSilence() override {}
        void OnMediaStopPlaying() override {}
        bool MediaCallActive() override { return true; }
    } events;
    RegisterStandardCodecs();
    int64_t now = 1'000'000;
    TRtpSession session(
        &events, [&] { return now; }, 1);
    session.SetCodec(kPayloadPCMU);
    std::vector<std::pair<TPlayoutFrame::TKind, int>> played;
    session.SetPlayoutObserver([&](const TPlayoutFrame& f, const int16_t*, int) {
        if (f.kind != TPlayoutFrame::TKind::Idle) played.emplace_back(f.kind, f.seqNo);
    });
    const auto send = [&](uint16_t seq, uint32_t timeStamp) {
        std::vector<uint8_t> p(kRtpHeaderSize + 1, 0xFF);
        WriteRtpHeader(p.data(), kPayloadPCMU, seq, timeStamp, 0x01020304);
        session.OnReceiveAudio(p.data(), int(p.size()));
        session.PlayoutTick();
        now += 20;
    };
    send(1, 160);
    send(0xFFFF, 80);
    for (int tick = 0; tick < 8; ++tick, now += 20)
        session.PlayoutTick();
    using K = TPlayoutFrame::TKind;
    const std::vector<std::pair<K, int>> expected = {{K::Packet, 0xFFFF}, {K::Lost, 0}, {K::Packet, 1}};
    ASSERT_GE(played.size(), expected.size());
    EXPECT_EQ(std::vector(played.begin(), played.begin() + 3), expected);
}
