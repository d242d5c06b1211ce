// TRtcpReporter: receive statistics, the far end's reports, our reports and their interval.
#include "client/voice/RtcpReporter.h"

#include <algorithm>
#include <cstdio>

namespace vela::voice {

namespace {

// RTCP's share (5 %) of a two-way 8 kHz call of 20 ms packets (80 kbit/s with headers), bytes per second.
constexpr double kRtcpBandwidth = 0.05 * 80000 / 8;
// IPv4 and UDP headers, 20 + 8 bytes, added to each packet's size in the average.
constexpr double kUdpIpHeader = 28;
// A call has two members, us and the far end.
constexpr int kMembers = 2;

}  // namespace

// Example, the first interval with a 20-byte CNAME: the average is 112 bytes and nobody has sent,
// so the receivers' 75 % (375 B/s) is shared by n = 2. That gives 0.6 s, raised to the 2.5 s
// minimum; Random 0.5 makes it 2.5 / 1.21828, about 2.05 s.
double RtcpIntervalSeconds(int members, int senders, double rtcpBandwidth, bool weSent,
                           double averageRtcpSize, bool initial, double random) {
    constexpr double kSenderShare = 0.25;
    constexpr double kCompensation = 2.71828 - 1.5;  // for the timer reconsideration's convergence
    const double minimum = initial ? 2.5 : 5.0;
    int n = members;
    // With two members this holds only when senders is 0, so the split leaves n = 2 at 75 % of the
    // bandwidth.
    if (senders <= members * kSenderShare) {
        if (weSent) {
            rtcpBandwidth *= kSenderShare;
            n = senders;
        } else {
            rtcpBandwidth *= 1 - kSenderShare;
            n -= senders;
        }
    }
    const double t = std::max(averageRtcpSize * n / rtcpBandwidth, minimum);
    return t * (random + 0.5) / kCompensation;
}

TRtcpReporter::TRtcpReporter(uint32_t ssrc, std::string cname, int64_t wallOffsetMs,
                             std::function<double()> random, int64_t nowMs)
    : FSsrc(ssrc), FCname(std::move(cname)), FWallOffsetMs(wallOffsetMs), FRandom(std::move(random)) {
    // Before anything was sent: an SR with one block and the CNAME.
    FAverageSize = kUdpIpHeader + 28 + 24 + 8 + 4 + double(FCname.size());
    Schedule(nowMs, false, true);
}

void TRtcpReporter::SetClockRate(int rate) {
    if (rate > 0) FClockRate = rate;
}

void TRtcpReporter::Schedule(int64_t nowMs, bool weSent, bool initial) {
    // We count as a sender when the report just made was an SR, the far end when packets arrived
    // since our last report.
    const int senders = int(weSent) + int(FStats.Received() > FReceivedAtReport);
    const double seconds =
        RtcpIntervalSeconds(kMembers, senders, kRtcpBandwidth, weSent, FAverageSize, initial, FRandom());
    FNextMs = nowMs + static_cast<int64_t>(seconds * 1000);
}

void TRtcpReporter::Received(uint32_t ssrc, uint16_t seqNo, uint32_t timeStamp, bool timed, int64_t nowMs) {
    if (FRemoteSsrc != ssrc) {
        FRemoteSsrc = ssrc;
        // A new source's statistics start empty, and the old source's SR is no longer echoed.
        FStats.Reset();
        FReceivedAtReport = 0;
        FLastSr = 0;
    }
    // Arrival in the stream's clock units: at 8000 Hz, nowMs 1250 becomes 10000. The cast keeps
    // the low 32 bits.
    const auto arrival = static_cast<uint32_t>(nowMs * FClockRate / 1000);
    FStats.Received(seqNo, timeStamp, arrival, timed);
}

bool TRtcpReporter::Read(const TRtcpCompound& compound, int64_t nowMs) {
    if (!compound.report) return false;
    const TRtcpReport& report = *compound.report;
    // Before any RTP has arrived FRemoteSsrc is empty and any reporter is accepted.
    if (FRemoteSsrc && *FRemoteSsrc != report.ssrc) return false;
    ++FReportsReceived;
    if (report.sender) {
        FLastSr = NtpMiddle(report.sender->ntp);
        FLastSrMs = nowMs;
    }
    // Our own NTP time now, in the 16.16 form that LSR and LRR echo.
    const uint32_t arrival = NtpMiddle(Ntp(nowMs));
    for (const TRtcpReportBlock& block : report.blocks) {
        if (block.ssrc != FSsrc) continue;
        FFarBlock = block;
        // Only blocks about our SSRC count; a block that yields no round trip keeps the previous
        // figure.
        if (auto rtt = RoundTripMs(arrival, block)) FRoundTripMs = rtt;
    }
    // The far end's latest reference time is answered; once its reports carry none (it sends RTP
    // again, or never asked), nothing is.
    FLastRr = 0;
    if (compound.extended && compound.extended->ssrc == report.ssrc) {
        const TRtcpExtendedReport& xr = *compound.extended;
        if (xr.receiverTime) {
            FLastRr = NtpMiddle(*xr.receiverTime);
            FLastRrMs = nowMs;
            FLastRrSsrc = xr.ssrc;
        }
        for (const TRtcpDlrrItem& item : xr.dlrr)
            if (item.ssrc == FSsrc)
                if (auto rtt = RoundTripMs(arrival, item.lastRr, item.delaySinceLastRr)) FRoundTripMs = rtt;
    }
    return true;
}

std::vector<uint8_t> TRtcpReporter::Report(const TRtpSendCounts& sent, int64_t nowMs, bool bye) {
    // Compared with both earlier counts, so an SR goes out when packets left since either of the
    // last two reports.
    const bool weSent = sent.packets != FSentAtReport[0] || sent.packets != FSentAtReport[1];
    TRtcpReport report;
    report.ssrc = FSsrc;
    if (weSent) {
        // The RTP time of this instant: the last packet's, advanced by the time since it left.
        const int64_t since = std::max<int64_t>(nowMs - sent.lastSentMs, 0);
        // Example: last timestamp 16000, sent 30 ms ago at 8000 Hz, gives 16000 + 240 = 16240.
        const auto rtpNow = static_cast<uint32_t>(sent.lastTimeStamp + since * FClockRate / 1000);
        report.sender = TRtcpSenderInfo{Ntp(nowMs), rtpNow, sent.packets, sent.octets};
    }
    if (FRemoteSsrc && FStats.Any()) {
        TRtcpReportBlock block = FStats.Report(*FRemoteSsrc);
        if (FLastSr != 0) {
            block.lastSr = FLastSr;
            // DLSR in 1/65536 s: 500 ms since the SR arrived gives 32768.
            block.delaySinceLastSr = static_cast<uint32_t>((nowMs - FLastSrMs) * 65536 / 1000);
        }
        report.blocks.push_back(block);
    }
    TRtcpExtendedReport extended{FSsrc, std::nullopt, {}};
    // Only a receiver report stamps our time for the far end's DLRR; an SR's NTP time is echoed as
    // LSR instead.
    if (!weSent) extended.receiverTime = Ntp(nowMs);
    if (FLastRr != 0) {
        const auto delay = static_cast<uint32_t>((nowMs - FLastRrMs) * 65536 / 1000);
        extended.dlrr.push_back({FLastRrSsrc, FLastRr, delay});
    }
    std::vector<uint8_t> packet = BuildRtcpCompound(report, FCname, bye, &extended);
    // Running average of the packet sizes with headers, each new packet weighted 1/16, for the
    // next interval.
    FAverageSize += (double(packet.size()) + kUdpIpHeader - FAverageSize) / 16;
    ++FReportsSent;
    Schedule(nowMs, weSent, false);
    // Shifted after the report, so the next one compares with this report and the one before.
    FSentAtReport[1] = FSentAtReport[0];
    FSentAtReport[0] = sent.packets;
    FReceivedAtReport = FStats.Received();
    return packet;
}

TRtcpQuality TRtcpReporter::Quality() const {
    TRtcpQuality q;
    q.received = FStats.Received();
    // Cumulative loss can fall below zero when duplicates arrive; it is shown as 0.
    q.lost = std::max<int64_t>(FStats.CumulativeLost(), 0);
    if (FStats.Expected() > 0) q.lossPercent = 100.0 * double(q.lost) / double(FStats.Expected());
    q.jitterMs = 1000.0 * FStats.Jitter() / FClockRate;
    if (FFarBlock) {
        q.farReported = true;
        q.farLost = std::max(FFarBlock->cumulativeLost, 0);
        // fractionLost is in 1/256: 64 reads as 25 %.
        q.farLossPercent = 100.0 * FFarBlock->fractionLost / 256;
        q.farJitterMs = 1000.0 * FFarBlock->jitter / FClockRate;
    }
    q.roundTripMs = FRoundTripMs;
    q.reportsSent = FReportsSent;
    q.reportsReceived = FReportsReceived;
    return q;
}

std::string RtcpQualityText(const TRtcpQuality& q) {
    char text[256];
    int n = 0;
    // Each part is written at the end of the one before, N holding the length written so far.
    if (q.received > 0)
        n = std::snprintf(text, sizeof text, "received %lld packets, lost %lld (%.1f %%), jitter %.1f ms",
                          static_cast<long long>(q.received), static_cast<long long>(q.lost), q.lossPercent,
                          q.jitterMs);
    else
        n = std::snprintf(text, sizeof text, "received nothing");
    if (q.farReported)
        n += std::snprintf(text + n, sizeof text - size_t(n),
                           "; far end: lost %lld (lately %.1f %%), jitter %.1f ms",
                           static_cast<long long>(q.farLost), q.farLossPercent, q.farJitterMs);
    else
        n += std::snprintf(text + n, sizeof text - size_t(n), "; no report from the far end");
    if (q.roundTripMs)
        std::snprintf(text + n, sizeof text - size_t(n), "; round trip %.0f ms", *q.roundTripMs);
    else
        std::snprintf(text + n, sizeof text - size_t(n), "; round trip unknown");
    return text;
}

}  // namespace vela::voice
