// RTCP without I/O: compound packets byte for byte, the validity checks on what a far end sends, loss
// and jitter of a received stream, the report interval, the round trip worked out between two
// reporters, and a call's session taking reports only from the far end's media address.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "client/voice/RtcpPacket.h"
#include "client/voice/RtcpReporter.h"
#include "client/voice/RtpPacket.h"
#include "client/voice/RtpReceiveStats.h"
#include "client/voice/RtpSession.h"

using namespace vela::voice;

namespace {

using TBytes = std::vector<uint8_t>;

// SR of 0x01020304 with one block, SDES CNAME "ab", BYE.
const TBytes kSenderReport = {
    0x81, 0xC8, 0x00, 0x0C, 0x01, 0x02, 0x03, 0x04,  // SR, one block, 13 words
    0xE1, 0xB2, 0xC3, 0xD4, 0x80, 0x00, 0x00, 0x00,  // NTP
    0x00, 0x00, 0x06, 0x40, 0x00, 0x00, 0x00, 0x05,  // RTP time, packets
    0x00, 0x00, 0x03, 0x20,                          // octets
    0xAA, 0xBB, 0xCC, 0xDD, 0x40, 0xFF, 0xFF, 0xFE,  // block: SSRC, fraction 1/4, cumulative -2
    0x00, 0x01, 0x00, 0x05, 0x00, 0x00, 0x00, 0x10,  // highest sequence, jitter
    0x12, 0x34, 0x56, 0x78, 0x00, 0x01, 0x00, 0x00,  // LSR, DLSR
    0x81, 0xCA, 0x00, 0x03, 0x01, 0x02, 0x03, 0x04,  // SDES, one chunk
    0x01, 0x02, 'a',  'b',  0x00, 0x00, 0x00, 0x00,  // CNAME "ab", end, padding
    0x81, 0xCB, 0x00, 0x01, 0x01, 0x02, 0x03, 0x04,  // BYE
};

TRtcpReport SampleReport() {
    TRtcpReport r;
    r.ssrc = 0x01020304;
    r.sender = TRtcpSenderInfo{0xE1B2C3D480000000ull, 0x640, 5, 800};
    r.blocks.push_back({0xAABBCCDD, 0x40, -2, 0x10005, 0x10, 0x12345678, 0x10000});
    return r;
}

TBytes Concat(std::initializer_list<TBytes> parts) {
    TBytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A receiver report without blocks and an SDES chunk of 0x0A0B0C0D with the CNAME "x".
const TBytes kEmptyRr = {0x80, 0xC9, 0x00, 0x01, 0x0A, 0x0B, 0x0C, 0x0D};
const TBytes kSdesX = {0x81, 0xCA, 0x00, 0x02, 0x0A, 0x0B, 0x0C, 0x0D, 0x01, 0x01, 'x', 0x00};

}  // namespace

TEST(RtcpPacket, BuildsTheCompoundByteForByteAndReadsItBack) {
    const TBytes built = BuildRtcpCompound(SampleReport(), "ab", true);
    EXPECT_EQ(built, kSenderReport);
    auto parsed = ParseRtcpCompound(built.data(), built.size());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->report, SampleReport());
    EXPECT_EQ(parsed->cname, "ab");
    EXPECT_EQ(parsed->bye, std::vector<uint32_t>{0x01020304});
}

TEST(RtcpPacket, AReceiverReportHasNoSenderInfoAndAtMost31Blocks) {
    TRtcpReport r;
    r.ssrc = 7;
    r.blocks.resize(40);
    const TBytes built = BuildRtcpCompound(r, "", false);
    EXPECT_EQ(built[0], 0x80 | 31);
    EXPECT_EQ(built[1], kRtcpReceiverReport);
    EXPECT_EQ(built.size(), 8 + 31 * 24 + 12u);  // RR, then SDES with an empty CNAME
    auto parsed = ParseRtcpCompound(built.data(), built.size());
    ASSERT_TRUE(parsed && parsed->report);
    EXPECT_FALSE(parsed->report->sender);
    EXPECT_EQ(parsed->report->blocks.size(), 31u);
}

TEST(RtcpPacket, ReadsWhatFarEndsSendAndRefusesWhatIsMalformed) {
    const TBytes app = {0x80, 0xCC, 0x00, 0x02, 0x0A, 0x0B, 0x0C, 0x0D, 'n', 'a', 'm', 'e'};
    const TBytes xr = {0x80, 0xCF, 0x00, 0x01, 0x0A, 0x0B, 0x0C, 0x0D};
    const TBytes padded = {0xA0, 0xC9, 0x00, 0x02, 0x0A, 0x0B, 0x0C, 0x0D, 0x00, 0x00, 0x00, 0x04};
    struct TCase {
        const char* name;
        TBytes data;
        bool valid;
        std::string cname;
    } cases[] = {
        {"RR and SDES", Concat({kEmptyRr, kSdesX}), true, "x"},
        {"APP and XR skipped", Concat({kEmptyRr, app, xr, kSdesX}), true, "x"},
        {"padding within the packet", Concat({padded, kSdesX}), true, "x"},
        {"empty", {}, false, ""},
        {"version 1", {0x40, 0xC9, 0x00, 0x01, 0, 0, 0, 0}, false, ""},
        {"length past the datagram", {0x80, 0xC9, 0x00, 0x02, 0, 0, 0, 0}, false, ""},
        {"trailing bytes", Concat({kEmptyRr, {0x80, 0xC9}}), false, ""},
        {"zero padding count", {0xA0, 0xC9, 0x00, 0x01, 0, 0, 0, 0}, false, ""},
        {"padding larger than the packet", {0xA0, 0xC9, 0x00, 0x01, 0, 0, 0, 9}, false, ""},
        {"blocks past the packet", {0x81, 0xC9, 0x00, 0x01, 0, 0, 0, 0}, false, ""},
        {"sender info past the packet", {0x80, 0xC8, 0x00, 0x01, 0, 0, 0, 0}, false, ""},
        {"SDES item past the packet", {0x81, 0xCA, 0x00, 0x02, 0, 0, 0, 1, 0x01, 0x09, 'x', 0}, false, ""},
        {"SDES chunk without its end", {0x81, 0xCA, 0x00, 0x02, 0, 0, 0, 1, 0x01, 0x02, 'x', 'y'}, false, ""},
        {"BYE count past the packet", {0x82, 0xCB, 0x00, 0x01, 0, 0, 0, 1}, false, ""},
    };
    for (const auto& c : cases) {
        auto parsed = ParseRtcpCompound(c.data.data(), c.data.size());
        EXPECT_EQ(parsed.has_value(), c.valid) << c.name;
        if (parsed && c.valid) {
            EXPECT_EQ(parsed->cname, c.cname) << c.name;
            ASSERT_TRUE(parsed->report) << c.name;
            EXPECT_EQ(parsed->report->ssrc, 0x0A0B0C0Du) << c.name;
        }
    }
}

TEST(RtcpPacket, RtcpOnTheRtpPortIsToldFromRtp) {
    const TBytes rtp = {0x80, 0x00, 0, 1, 0, 0, 0, 160, 1, 2, 3, 4};
    const TBytes rtpMarkedEvent = {0x80, 0xE5, 0, 1, 0, 0, 0, 160, 1, 2, 3, 4};  // marker + type 101
    EXPECT_TRUE(LooksLikeRtcp(kSenderReport.data(), kSenderReport.size()));
    EXPECT_TRUE(LooksLikeRtcp(kEmptyRr.data(), kEmptyRr.size()));
    EXPECT_FALSE(LooksLikeRtcp(rtp.data(), rtp.size()));
    EXPECT_FALSE(LooksLikeRtcp(rtpMarkedEvent.data(), rtpMarkedEvent.size()));
}

TEST(RtcpTime, NtpTimesAndRoundTrips) {
    EXPECT_EQ(NtpFromUnixMs(0), 2208988800ull << 32);
    EXPECT_EQ(NtpFromUnixMs(1500), ((2208988801ull) << 32) | 0x80000000u);
    EXPECT_EQ(NtpMiddle(0xE1B2C3D480000000ull), 0xC3D48000u);
    struct TCase {
        uint32_t arrival, lsr, dlsr;
        std::optional<double> ms;
    } cases[] = {
        {0x00050000, 0x00040000, 0x00008000, 500.0},  // 1 s between, 0.5 s held at the far end
        {0x00050000, 0x00050000, 0, 0.0},
        {0x00000100, 0xFFFFFF00, 0, 1000.0 * 0x200 / 65536},  // across the wrap
        {0x00050000, 0, 0, std::nullopt},                     // no SR echoed
        {0x00050000, 0x00040000, 0x00020000, std::nullopt},   // negative: nonsense
    };
    for (const auto& c : cases) {
        TRtcpReportBlock block;
        block.lastSr = c.lsr;
        block.delaySinceLastSr = c.dlsr;
        EXPECT_EQ(RoundTripMs(c.arrival, block), c.ms) << std::hex << c.arrival << " " << c.lsr;
    }
}

TEST(RtpReceiveStats, CountsLossAcrossWrapsReorderingAndDuplicates) {
    struct TCase {
        const char* name;
        std::vector<uint16_t> seqs;
        int64_t expected, lost;
        uint32_t highest;
        uint8_t fraction;
    } cases[] = {
        {"in order", {10, 11, 12, 13}, 4, 0, 13, 0},
        {"one of four lost", {10, 11, 13}, 4, 1, 13, 64},
        {"reordered", {10, 12, 11, 13}, 4, 0, 13, 0},
        {"duplicate", {10, 11, 11, 12}, 3, -1, 12, 0},
        {"wrap", {65534, 65535, 0, 1}, 4, 0, 65536 + 1, 0},
        {"wrap with loss", {65534, 0, 2}, 5, 2, 65536 + 2, 102},
        {"late packet before the wrap", {65535, 0, 65534, 1}, 3, -1, 65536 + 1, 0},
        {"a stray jump is ignored", {10, 11, 40000, 12}, 3, 0, 12, 0},
        {"two in sequence restart", {10, 11, 40000, 40001, 40002}, 2, 0, 40002, 0},
    };
    for (const auto& c : cases) {
        TRtpReceiveStats stats;
        uint32_t ts = 0;
        for (uint16_t seq : c.seqs) {
            ts += 160;
            stats.Received(seq, ts, ts);
        }
        EXPECT_EQ(stats.Expected(), c.expected) << c.name;
        EXPECT_EQ(stats.CumulativeLost(), c.lost) << c.name;
        TRtcpReportBlock block = stats.Report(99);
        EXPECT_EQ(block.ssrc, 99u) << c.name;
        EXPECT_EQ(block.highestSeq, c.highest) << c.name;
        EXPECT_EQ(block.cumulativeLost, c.lost) << c.name;
        EXPECT_EQ(block.fractionLost, c.fraction) << c.name;
    }
}

TEST(RtpReceiveStats, FractionLostCoversOnlyTheIntervalSinceTheLastReport) {
    TRtpReceiveStats stats;
    for (uint16_t seq = 0; seq < 8; seq += 2)  // 0 2 4 6: 3 of 7 lost
        stats.Received(seq, seq * 160u, seq * 160u);
    EXPECT_EQ(stats.Report(1).fractionLost, (3 << 8) / 7);
    for (uint16_t seq = 7; seq < 15; ++seq)  // none lost since
        stats.Received(seq, seq * 160u, seq * 160u);
    TRtcpReportBlock block = stats.Report(1);
    EXPECT_EQ(block.fractionLost, 0);
    EXPECT_EQ(block.cumulativeLost, 3);
}

TEST(RtpReceiveStats, JitterFollowsTheTransitTimesChange) {
    TRtpReceiveStats steady, shaky, events;
    for (uint16_t seq = 0; seq < 300; ++seq) {
        const uint32_t ts = seq * 160u;
        steady.Received(seq, ts, ts + 400);
        shaky.Received(seq, ts, ts + (seq % 2 ? 80 : 0));  // transit alternates: |D| = 80 each time
        events.Received(seq, 1000, ts, false);             // one event's packets: no timing
    }
    EXPECT_EQ(steady.Jitter(), 0u);
    EXPECT_NEAR(shaky.Jitter(), 80, 1);
    EXPECT_EQ(events.Jitter(), 0u);
    // The first step is exact: J = |D| / 16.
    TRtpReceiveStats two;
    two.Received(1, 160, 1000);
    two.Received(2, 320, 1160 + 160);
    EXPECT_EQ(two.Jitter(), 10u);
}

TEST(RtcpInterval, FiveSecondsAtLeastHalfThatFirstRandomisedAndCompensated) {
    constexpr double kBandwidth = 500;  // bytes per second
    struct TCase {
        int senders;
        bool weSent;
        double size;
        bool initial;
        double random, seconds;
    } cases[] = {
        {2, true, 100, false, 0.5, 5.0 / 1.21828},
        {2, true, 100, false, 0.0, 2.5 / 1.21828},
        {2, true, 100, false, 1.0, 7.5 / 1.21828},
        {2, true, 100, true, 0.5, 2.5 / 1.21828},
        {2, true, 4000, false, 0.5, 16.0 / 1.21828},               // large packets: bandwidth decides
        {0, false, 1000, false, 0.5, 2 * 1000 / 375.0 / 1.21828},  // no sender: receivers' 3/4 share
    };
    for (const auto& c : cases)
        EXPECT_NEAR(RtcpIntervalSeconds(2, c.senders, kBandwidth, c.weSent, c.size, c.initial, c.random),
                    c.seconds, 1e-4)
            << c.size << " " << c.random;
}

TEST(RtcpReporter, TwoEndsLearnLossJitterAndTheRoundTrip) {
    constexpr int64_t kOneWayMs = 30;
    auto half = [] { return 0.5; };
    // Two clocks that disagree on the wall time by an hour: the round trip needs neither to be right.
    TRtcpReporter a(0xA, "a", 1'700'000'000'000, half, 0);
    TRtcpReporter b(0xB, "b", 1'700'003'600'000, half, 0);
    // B hears A's stream with every tenth packet lost.
    int64_t now = 0;
    for (uint16_t seq = 0; seq < 100; ++seq, now += 20)
        if (seq % 10 != 3) b.Received(0xA, seq, seq * 160u, true, now + kOneWayMs);
    now = 3000;
    EXPECT_TRUE(a.Due(now));  // the first report comes after 1-3 s
    auto sr = a.Report({100, 16000, 0, 0}, now);
    auto fromA = ParseRtcpCompound(sr.data(), sr.size());
    ASSERT_TRUE(fromA && fromA->report && fromA->report->sender);
    EXPECT_EQ(fromA->report->sender->packets, 100u);
    EXPECT_EQ(fromA->report->sender->rtpTimeStamp, 3000u * 8);  // 3 s after the first packet
    EXPECT_TRUE(b.Read(*fromA, now + kOneWayMs));
    // B answers 700 ms later; its block echoes A's SR.
    auto rr = b.Report({}, now + kOneWayMs + 700);
    auto fromB = ParseRtcpCompound(rr.data(), rr.size());
    ASSERT_TRUE(fromB && fromB->report);
    EXPECT_FALSE(fromB->report->sender);
    ASSERT_EQ(fromB->report->blocks.size(), 1u);
    EXPECT_EQ(fromB->report->blocks[0].ssrc, 0xAu);
    EXPECT_EQ(fromB->report->blocks[0].cumulativeLost, 10);
    EXPECT_TRUE(a.Read(*fromB, now + 2 * kOneWayMs + 700));

    TRtcpQuality qa = a.Quality();
    ASSERT_TRUE(qa.roundTripMs);
    EXPECT_NEAR(*qa.roundTripMs, 2 * kOneWayMs, 1);
    EXPECT_TRUE(qa.farReported);
    EXPECT_EQ(qa.farLost, 10);
    EXPECT_NEAR(qa.farLossPercent, 10, 0.5);
    TRtcpQuality qb = b.Quality();
    EXPECT_EQ(qb.received, 90);
    EXPECT_EQ(qb.lost, 10);
    EXPECT_NEAR(qb.lossPercent, 10, 0.01);
    EXPECT_FALSE(qb.roundTripMs);  // A never echoed an SR of B's
    EXPECT_EQ(RtcpQualityText(qa),
              "received nothing; far end: lost 10 (lately 9.8 %), jitter 0.0 ms; round trip 60 ms");
}

TEST(RtcpReporter, ReportsOfAnotherSourceAreNotTaken) {
    TRtcpReporter a(
        0xA, "a", 0, [] { return 0.5; }, 0);
    a.Received(0xB, 1, 160, true, 0);
    TRtcpCompound other;
    other.report = TRtcpReport{0xC, std::nullopt, {{0xA, 128, 50, 0, 0, 0, 0}}};
    EXPECT_FALSE(a.Read(other, 10));
    EXPECT_FALSE(a.Quality().farReported);
    other.report->ssrc = 0xB;
    EXPECT_TRUE(a.Read(other, 10));
    EXPECT_EQ(a.Quality().farLost, 50);
}

namespace {

struct TNoEvents : IRtpSessionEvents {
    void OnMediaDtmf(char) override {}
    void OnMediaSilence() override {}
    void OnMediaStopPlaying() override {}
    bool MediaCallActive() override { return true; }
};

struct TControlCapture : IRtpSender {
    void SendRtp(const uint8_t*, int) override { ++rtp; }
    void SendRtcp(const uint8_t* data, int length) override { sent.emplace_back(data, data + length); }
    int rtp = 0;
    std::vector<TBytes> sent;
};

// A PCMU call's session on a clock the test moves, sending into a capture.
class RtcpSession : public ::testing::Test {
protected:
    void Start(uint32_t ssrc) {
        RegisterStandardCodecs();
        session = std::make_unique<TRtpSession>(
            &events, [this] { return now; }, ssrc);
        session->SetSender(&capture);
        session->SetCodec(kPayloadPCMU);
    }
    TNoEvents events;
    int64_t now = 0;
    TControlCapture capture;
    std::unique_ptr<TRtpSession> session;
};

}  // namespace

TEST_F(RtcpSession, ReportsOnlyFromTheFarEndsMediaAddressAreRead) {
    Start(0x11223344);
    const TRtpSource media{0x7F000001, 40000};
    session->SetExpectedSource(media);
    TBytes rtp(kRtpHeaderSize + 160, 0xFF);
    WriteRtpHeader(rtp.data(), kPayloadPCMU, 1, 160, 0x04030201);  // SSRC 0x01020304 on the wire
    session->OnReceiveAudio(rtp.data(), int(rtp.size()), media);

    // The far end's report about our stream: lost 7.
    TRtcpReport report;
    report.ssrc = 0x01020304;
    report.blocks.push_back({0, 0, 7, 0, 0, 0, 0});
    // Our SSRC as the far end reads it: the bytes our RTP header carries.
    int16_t silence[kFrameSamples] = {};
    session->OnMicrophone(silence, kFrameSamples);
    ASSERT_EQ(capture.rtp, 1);
    uint8_t header[kRtpHeaderSize];
    WriteRtpHeader(header, 0, 0, 0, 0x11223344);
    report.blocks[0].ssrc = ParseRtp(header, sizeof header)->ssrc;
    const TBytes farReport = BuildRtcpCompound(report, "far", false);

    struct TCase {
        const char* name;
        TRtpSource from;
        bool read;
    } cases[] = {
        {"another address", {0x7F000002, 40001}, false},
        {"another port", {0x7F000001, 40003}, false},
        {"the media port + 1", {0x7F000001, 40001}, true},
        {"the media port itself (rtcp-mux)", {0x7F000001, 40000}, true},
    };
    int read = 0;
    for (const auto& c : cases) {
        session->OnReceiveControl(farReport.data(), int(farReport.size()), c.from);
        read += c.read;
        EXPECT_EQ(session->Quality().reportsReceived, read) << c.name;
    }
    // A port the far end's SDP named (a=rtcp) is its too.
    session->OnReceiveControl(farReport.data(), int(farReport.size()), {0x7F000001, 41000});
    EXPECT_EQ(session->Quality().reportsReceived, read);
    session->SetExpectedControlPort(41000);
    session->OnReceiveControl(farReport.data(), int(farReport.size()), {0x7F000001, 41000});
    EXPECT_EQ(session->Quality().reportsReceived, ++read);
    EXPECT_EQ(session->Quality().farLost, 7);
    // Multiplexed on the RTP socket, from the media address: read as RTCP, never played.
    session->OnReceiveAudio(farReport.data(), int(farReport.size()), media);
    EXPECT_EQ(session->Quality().reportsReceived, read + 1);
    EXPECT_EQ(session->Quality().received, 1);
    // Another stream's report from the right address is not the far end's either.
    report.ssrc = 0x99;
    const TBytes stray = BuildRtcpCompound(report, "stray", false);
    session->OnReceiveControl(stray.data(), int(stray.size()), {0x7F000001, 40001});
    EXPECT_EQ(session->Quality().reportsReceived, read + 1);
}

TEST_F(RtcpSession, ReportsGoOutAtTheirIntervalAndTheLastSaysBye) {
    Start(1);
    int16_t frame[kFrameSamples] = {};
    std::vector<int64_t> times;
    for (; now < 30000; now += 20) {
        session->OnMicrophone(frame, kFrameSamples);
        const size_t before = capture.sent.size();
        session->ControlTick();
        if (capture.sent.size() > before) times.push_back(now);
    }
    ASSERT_GE(times.size(), 5u);
    EXPECT_GE(times[0], 1000);  // the first: half the minimum, randomised
    EXPECT_LE(times[0], 3100);
    for (size_t i = 1; i < times.size(); ++i) {
        EXPECT_GE(times[i] - times[i - 1], 2040) << i;  // 5 s x [0.5, 1.5] / (e - 3/2)
        EXPECT_LE(times[i] - times[i - 1], 6180) << i;
    }
    auto sr = ParseRtcpCompound(capture.sent.back().data(), capture.sent.back().size());
    ASSERT_TRUE(sr && sr->report && sr->report->sender);
    EXPECT_TRUE(sr->bye.empty());
    EXPECT_FALSE(sr->cname.empty());
    session->SendControlBye();
    auto bye = ParseRtcpCompound(capture.sent.back().data(), capture.sent.back().size());
    ASSERT_TRUE(bye && bye->report);
    EXPECT_EQ(bye->bye, std::vector<uint32_t>{bye->report->ssrc});
    EXPECT_EQ(bye->report->sender->packets, uint32_t(capture.rtp));
    EXPECT_EQ(bye->report->sender->octets, uint32_t(capture.rtp) * 160);
}
