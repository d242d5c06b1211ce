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

// RFC 5761 4: on a shared port the second byte tells them apart: RTCP's packet types 192-223 are what
// the marker bit and RTP payload types 64-95 would give, and those payload types are never used.
TEST(RtcpPacket, RtcpOnTheRtpPortIsToldFromRtp) {
    struct TCase {
        const char* name;
        uint8_t first, second;
        size_t length;
        bool rtcp;
    } cases[] = {
        {"SR", 0x81, 200, 28, true},
        {"RR", 0x80, 201, 8, true},
        {"XR", 0x80, 207, 8, true},
        {"feedback", 0x81, 205, 12, true},
        {"lowest of the range (type 64 marked)", 0x80, 192, 8, true},
        {"highest of the range (type 95 marked)", 0x80, 223, 8, true},
        {"PCMU", 0x80, 0x00, 172, false},
        {"PCMU marked", 0x80, 0x80, 172, false},
        {"type 63 marked", 0x80, 191, 12, false},
        {"type 96 marked", 0x80, 224, 12, false},
        {"telephone event 101 marked", 0x80, 0xE5, 16, false},
        {"version 1 RR", 0x40, 201, 8, false},
        {"shorter than a report", 0x80, 201, 7, false},
    };
    for (const auto& c : cases) {
        TBytes data(c.length, 0);
        data[0] = c.first;
        data[1] = c.second;
        EXPECT_EQ(LooksLikeRtcp(data.data(), data.size()), c.rtcp) << c.name;
    }
}

namespace {

// XR of 0x0A0B0C0D (RFC 3611 2) with an RRTR block (4.4) and a DLRR block of one sub-block (4.5).
const TBytes kXrBoth = {
    0x80, 0xCF, 0x00, 0x08, 0x0A, 0x0B, 0x0C, 0x0D,  // XR, 9 words; sender
    0x04, 0x00, 0x00, 0x02,                          // BT=4, reserved, block length 2
    0xE1, 0xB2, 0xC3, 0xD4, 0x80, 0x00, 0x00, 0x00,  // NTP timestamp, most then least significant word
    0x05, 0x00, 0x00, 0x03,                          // BT=5, reserved, block length 3
    0x01, 0x02, 0x03, 0x04,                          // SSRC_1: the receiver whose RRTR is answered
    0xC3, 0xD4, 0x80, 0x00,                          // LRR: the middle 32 bits of its NTP time
    0x00, 0x01, 0x80, 0x00,                          // DLRR: 1.5 s in 1/65536 s
};

// An XR block header with the given type and length in words, and that many words of Fill.
TBytes XrBlock(uint8_t type, uint16_t words, uint8_t fill) {
    TBytes out = {type, 0, uint8_t(words >> 8), uint8_t(words)};
    out.insert(out.end(), size_t(4) * words, fill);
    return out;
}

// An XR packet of 0x0A0B0C0D around the given blocks.
TBytes Xr(std::initializer_list<TBytes> blocks, uint32_t ssrc = 0x0A0B0C0D) {
    TBytes body = Concat(blocks);
    const size_t words = 1 + body.size() / 4;
    TBytes out = {0x80,
                  0xCF,
                  uint8_t(words >> 8),
                  uint8_t(words),
                  uint8_t(ssrc >> 24),
                  uint8_t(ssrc >> 16),
                  uint8_t(ssrc >> 8),
                  uint8_t(ssrc)};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace

TEST(RtcpPacket, ExtendedReportBlocksByteForByte) {
    struct TCase {
        const char* name;
        TRtcpExtendedReport xr;
        TBytes bytes;
    } cases[] = {
        {"RRTR and DLRR", {0x0A0B0C0D, 0xE1B2C3D480000000ull, {{0x01020304, 0xC3D48000, 0x18000}}}, kXrBoth},
        {"RRTR alone", {0x0A0B0C0D, 0xE1B2C3D480000000ull, {}}, {0x80, 0xCF, 0x00, 0x04, 0x0A, 0x0B, 0x0C,
                                                                 0x0D, 0x04, 0x00, 0x00, 0x02, 0xE1, 0xB2,
                                                                 0xC3, 0xD4, 0x80, 0x00, 0x00, 0x00}},
        {"DLRR of two receivers",
         {0x0A0B0C0D, std::nullopt, {{1, 2, 3}, {4, 5, 6}}},
         Concat({{0x80, 0xCF, 0x00, 0x08, 0x0A, 0x0B, 0x0C, 0x0D, 0x05, 0x00, 0x00, 0x06},
                 {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 6}})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BuildRtcpExtendedReport(c.xr), c.bytes) << c.name;
        const TBytes compound = Concat({kEmptyRr, kSdesX, c.bytes});
        auto parsed = ParseRtcpCompound(compound.data(), compound.size());
        ASSERT_TRUE(parsed) << c.name;
        EXPECT_EQ(parsed->extended, c.xr) << c.name;
    }
    // In our compound the XR follows the SDES and comes before the BYE.
    TRtcpReport rr;
    rr.ssrc = 0x0A0B0C0D;
    const TRtcpExtendedReport xr = cases[0].xr;
    EXPECT_EQ(BuildRtcpCompound(rr, "x", true, &xr),
              Concat({kEmptyRr, kSdesX, kXrBoth, {0x81, 0xCB, 0x00, 0x01, 0x0A, 0x0B, 0x0C, 0x0D}}));
    const TRtcpExtendedReport none{0x0A0B0C0D, std::nullopt, {}};
    EXPECT_EQ(BuildRtcpCompound(rr, "x", false, &none), Concat({kEmptyRr, kSdesX}));
}

TEST(RtcpPacket, ExtendedReportsOfOtherKindsOrSourcesAreSkippedAndOverrunsRefused) {
    const TBytes rrtr = XrBlock(4, 2, 0x11);
    struct TCase {
        const char* name;
        TBytes xr;
        bool valid;
        std::optional<TRtcpExtendedReport> read;
    } cases[] = {
        {"statistics summary skipped, RRTR read", Xr({XrBlock(6, 9, 0), rrtr}), true,
         TRtcpExtendedReport{0x0A0B0C0D, 0x1111111111111111ull, {}}},
        {"no blocks", Xr({}), true, TRtcpExtendedReport{0x0A0B0C0D, std::nullopt, {}}},
        {"RRTR of the wrong length", Xr({XrBlock(4, 3, 0x11)}), true,
         TRtcpExtendedReport{0x0A0B0C0D, std::nullopt, {}}},
        {"DLRR not of whole sub-blocks", Xr({XrBlock(5, 2, 0x22)}), true,
         TRtcpExtendedReport{0x0A0B0C0D, std::nullopt, {}}},
        {"another source's", Xr({rrtr}, 0x99), true, std::nullopt},
        {"without its sender", {0x80, 0xCF, 0x00, 0x00}, false, std::nullopt},
        {"block past the packet", Xr({{4, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0}}), false, std::nullopt},
    };
    for (const auto& c : cases) {
        const TBytes compound = Concat({kEmptyRr, c.xr, kSdesX});
        auto parsed = ParseRtcpCompound(compound.data(), compound.size());
        EXPECT_EQ(parsed.has_value(), c.valid) << c.name;
        if (parsed) {
            EXPECT_EQ(parsed->extended, c.read) << c.name;
        }
    }
    // Two XR packets of the reporter add up; the later RRTR counts.
    const TBytes two = Concat({kEmptyRr, Xr({rrtr}), Xr({XrBlock(4, 2, 0x33), XrBlock(5, 3, 0x44)})});
    auto parsed = ParseRtcpCompound(two.data(), two.size());
    ASSERT_TRUE(parsed && parsed->extended);
    EXPECT_EQ(parsed->extended->receiverTime, 0x3333333333333333ull);
    EXPECT_EQ(parsed->extended->dlrr, (std::vector<TRtcpDlrrItem>{{0x44444444, 0x44444444, 0x44444444}}));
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

// RFC 3611 4.4, 4.5: A sends no RTP, so its reports are RRs and echo no SR of B's. Its RRTR block carries
// its time instead; B's next report answers it with a DLRR block, from which A works out the round trip.
TEST(RtcpReporter, AReceiverThatSendsNothingLearnsTheRoundTripFromDlrr) {
    constexpr int64_t kOneWayMs = 40;
    auto half = [] { return 0.5; };
    TRtcpReporter a(0xA, "a", 1'700'000'000'000, half, 0);
    TRtcpReporter b(0xB, "b", 1'700'003'600'000, half, 0);
    int64_t now = 0;
    for (uint16_t seq = 0; seq < 100; ++seq, now += 20)
        a.Received(0xB, seq, seq * 160u, true, now + kOneWayMs);
    now = 3000;
    auto rr = a.Report({}, now);
    auto fromA = ParseRtcpCompound(rr.data(), rr.size());
    ASSERT_TRUE(fromA && fromA->report && fromA->extended);
    EXPECT_FALSE(fromA->report->sender);
    EXPECT_EQ(fromA->extended->ssrc, 0xAu);
    ASSERT_TRUE(fromA->extended->receiverTime);
    EXPECT_EQ(*fromA->extended->receiverTime, NtpFromUnixMs(1'700'000'000'000 + now));
    EXPECT_TRUE(fromA->extended->dlrr.empty()) << "B sent no RRTR to answer";
    EXPECT_TRUE(b.Read(*fromA, now + kOneWayMs));

    // B sends, so its SR carries no RRTR; 1.5 s after A's report arrived it answers with a DLRR block.
    auto sr = b.Report({100, 16000, 15840, 1980}, now + kOneWayMs + 1500);
    auto fromB = ParseRtcpCompound(sr.data(), sr.size());
    ASSERT_TRUE(fromB && fromB->report && fromB->report->sender && fromB->extended);
    EXPECT_FALSE(fromB->extended->receiverTime);
    ASSERT_EQ(fromB->extended->dlrr.size(), 1u);
    EXPECT_EQ(fromB->extended->dlrr[0],
              (TRtcpDlrrItem{0xA, NtpMiddle(*fromA->extended->receiverTime), 3 * 32768}));
    EXPECT_FALSE(a.Quality().roundTripMs);
    EXPECT_TRUE(a.Read(*fromB, now + 2 * kOneWayMs + 1500));
    ASSERT_TRUE(a.Quality().roundTripMs);
    EXPECT_NEAR(*a.Quality().roundTripMs, 2 * kOneWayMs, 1);
    // A, still silent, answers B's SR in its report block; its DLRR list stays empty.
    auto next = a.Report({}, now + 6000);
    auto again = ParseRtcpCompound(next.data(), next.size());
    ASSERT_TRUE(again && again->report && again->extended);
    ASSERT_EQ(again->report->blocks.size(), 1u);
    EXPECT_NE(again->report->blocks[0].lastSr, 0u);
    EXPECT_TRUE(again->extended->receiverTime);
    EXPECT_TRUE(again->extended->dlrr.empty());
    // Once A sends RTP its SRs carry no RRTR, and B stops answering.
    auto fromASending = a.Report({50, 8000, 0, now + 6900}, now + 7000);
    auto parsedSr = ParseRtcpCompound(fromASending.data(), fromASending.size());
    ASSERT_TRUE(parsedSr && parsedSr->report && parsedSr->report->sender);
    EXPECT_FALSE(parsedSr->extended);
    EXPECT_TRUE(b.Read(*parsedSr, now + 7000 + kOneWayMs));
    auto last = b.Report({200, 32000, 31840, now + 7900}, now + 8000);
    EXPECT_FALSE(ParseRtcpCompound(last.data(), last.size())->extended);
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
    EXPECT_EQ(session->Quality().reportsReceivedOnRtpPort, 0);
    session->OnReceiveAudio(farReport.data(), int(farReport.size()), media);
    EXPECT_EQ(session->Quality().reportsReceived, read + 1);
    EXPECT_EQ(session->Quality().reportsReceivedOnRtpPort, 1);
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

namespace {

// Two calls' sessions joined by a wire with a fixed delay each way; RTCP travels on the RTP port
// (rtcp-mux). A is held: it receives B's stream and sends no RTP.
class RtcpCallPair : public ::testing::Test {
protected:
    static constexpr int64_t kOneWayMs = 25;
    static constexpr TRtpSource kAddressA{0x7F000001, 50000};
    static constexpr TRtpSource kAddressB{0x7F000001, 40000};

    struct TWireEnd : IRtpSender {
        RtcpCallPair* pair = nullptr;
        bool fromA = false;
        void SendRtp(const uint8_t* data, int length) override { pair->Put(fromA, false, data, length); }
        void SendRtcp(const uint8_t* data, int length) override { pair->Put(fromA, true, data, length); }
    };
    struct TInFlight {
        int64_t at;
        bool toA;
        TBytes data;
    };

    void SetUp() override {
        RegisterStandardCodecs();
        a = std::make_unique<TRtpSession>(
            &events, [this] { return now; }, 0x11223344);
        b = std::make_unique<TRtpSession>(
            &events, [this] { return now; }, 0x55667788);
        endA.pair = endB.pair = this;
        endA.fromA = true;
        a->SetSender(&endA);
        b->SetSender(&endB);
        a->SetExpectedSource(kAddressB);
        b->SetExpectedSource(kAddressA);
        for (TRtpSession* s : {a.get(), b.get()})
            s->SetCodec(kPayloadPCMU);
        a->SetHold(true);
    }

    void Put(bool fromA, bool control, const uint8_t* data, int length) {
        TBytes bytes(data, data + length);
        if (control && fromA) ++reportsFromA;
        if (control && !fromA && farIgnoresXr) bytes = WithoutXr(bytes);
        if (!control && fromA) ++rtpFromA;
        wire.push_back({now + kOneWayMs, !fromA, std::move(bytes)});
    }

    // The compound without its XR packets: what a far end that does not know XR would have sent.
    static TBytes WithoutXr(const TBytes& in) {
        TBytes out;
        for (size_t at = 0; at + 4 <= in.size();) {
            const size_t size = 4 * (1 + ((size_t(in[at + 2]) << 8) | in[at + 3]));
            if (in[at + 1] != kRtcpExtendedReport)
                out.insert(out.end(), in.begin() + std::ptrdiff_t(at),
                           in.begin() + std::ptrdiff_t(at + size));
            at += size;
        }
        return out;
    }

    // Runs the call for the given time in 5 ms steps: 20 ms frames, report ticks, deliveries.
    void Run(int64_t ms) {
        const int16_t frame[kFrameSamples] = {};
        for (const int64_t end = now + ms; now < end; now += 5) {
            if (now % 20 == 0) {
                a->OnMicrophone(frame, kFrameSamples);
                b->OnMicrophone(frame, kFrameSamples);
            }
            a->ControlTick();
            b->ControlTick();
            std::vector<TInFlight> due;
            std::erase_if(wire, [&](TInFlight& p) {
                if (p.at > now) return false;
                due.push_back(std::move(p));
                return true;
            });
            for (const TInFlight& p : due)
                (p.toA ? *a : *b)
                    .OnReceiveAudio(p.data.data(), int(p.data.size()), p.toA ? kAddressB : kAddressA);
        }
    }

    TNoEvents events;
    int64_t now = 0;
    std::unique_ptr<TRtpSession> a, b;
    TWireEnd endA, endB;
    std::vector<TInFlight> wire;
    bool farIgnoresXr = false;
    int reportsFromA = 0;
    int rtpFromA = 0;
};

}  // namespace

TEST_F(RtcpCallPair, AHeldCallLearnsTheRoundTripFromTheFarEndsDlrr) {
    Run(20000);
    EXPECT_EQ(rtpFromA, 0);
    EXPECT_GE(reportsFromA, 3);
    const TRtcpQuality qa = a->Quality();
    EXPECT_GT(qa.received, 900) << "B's stream reached A";
    EXPECT_EQ(qa.reportsReceivedOnRtpPort, qa.reportsReceived) << "B's reports came on the RTP port";
    ASSERT_TRUE(qa.roundTripMs) << RtcpQualityText(qa);
    EXPECT_NEAR(*qa.roundTripMs, 2 * kOneWayMs, 2);
    // B sends: A's receiver reports echo its SRs, as without XR.
    const TRtcpQuality qb = b->Quality();
    ASSERT_TRUE(qb.roundTripMs) << RtcpQualityText(qb);
    EXPECT_NEAR(*qb.roundTripMs, 2 * kOneWayMs, 2);
}

TEST_F(RtcpCallPair, WithoutXrFromTheFarEndTheRoundTripOfAHeldCallStaysUnknown) {
    farIgnoresXr = true;
    Run(20000);
    const TRtcpQuality qa = a->Quality();
    EXPECT_GE(qa.reportsReceived, 2);
    EXPECT_FALSE(qa.roundTripMs);
    EXPECT_NE(RtcpQualityText(qa).find("round trip unknown"), std::string::npos);
    EXPECT_TRUE(b->Quality().roundTripMs);
}
