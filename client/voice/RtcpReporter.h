// TRtcpReporter: the RTCP side of one call without I/O — counts what is received, reads the far end's
// reports (its view of our stream and the round trip), and builds our sender or receiver report at the
// interval of RFC 3550 (A.7: at least 5 s, half that before the first, randomised). No locking.
// While we send no RTP the round trip comes from RFC 3611: our receiver reports carry our time (RRTR)
// and the far end's DLRR echoes it; a far end's RRTR is echoed the same way in our reports.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/voice/RtcpPacket.h"
#include "client/voice/RtpReceiveStats.h"

namespace vela::voice {

// What the reports tell about a call's media.
struct TRtcpQuality {
    int64_t received = 0;  // packets from the far end
    int64_t lost = 0;      // of those it sent, as far as sequence numbers show
    double lossPercent = 0;
    double jitterMs = 0;
    bool farReported = false;  // the far end has reported on our stream
    int64_t farLost = 0;
    double farLossPercent = 0;  // of its last interval
    double farJitterMs = 0;
    std::optional<double> roundTripMs;
    int reportsSent = 0;
    int reportsReceived = 0;
    int reportsReceivedOnRtpPort = 0;  // of those, the ones multiplexed with the media (RFC 5761)
};
// One line for the logs and the diagnostics, e.g. "received 500 packets, lost 5 (1.0 %), jitter 2.1 ms;
// far end: lost 0 (lately 0.0 %), jitter 1.0 ms; round trip 12 ms".
std::string RtcpQualityText(const TRtcpQuality& quality);

// What the send path has sent, for the sender info.
struct TRtpSendCounts {
    uint32_t packets = 0;
    uint32_t octets = 0;
    uint32_t lastTimeStamp = 0;  // of the last packet sent
    int64_t lastSentMs = 0;      // when it was sent
};

// The deterministic interval of RFC 3550 A.7 in seconds: Random in [0, 1) spreads it over 0.5-1.5 of
// the computed interval, divided by e - 3/2.
double RtcpIntervalSeconds(int members, int senders, double rtcpBandwidth, bool weSent,
                           double averageRtcpSize, bool initial, double random);

class TRtcpReporter {
public:
    // Ssrc: ours as the far end reads it from our RTP. WallOffsetMs: the Unix time at NowMs 0 (NTP times
    // in sender reports). Random: uniform in [0, 1).
    TRtcpReporter(uint32_t ssrc, std::string cname, int64_t wallOffsetMs, std::function<double()> random,
                  int64_t nowMs);
    // RTP timestamp units per second of the stream (8000 for the 8 kHz codecs).
    void SetClockRate(int rate);

    // One accepted RTP packet from the far end; a new SSRC starts its statistics over.
    void Received(uint32_t ssrc, uint16_t seqNo, uint32_t timeStamp, bool timed, int64_t nowMs);
    // The far end's compound packet (its address already checked). False, and nothing taken, when it
    // reports for another source than the stream received.
    bool Read(const TRtcpCompound& compound, int64_t nowMs);
    bool Due(int64_t nowMs) const { return nowMs >= FNextMs; }
    int64_t NextMs() const { return FNextMs; }
    // Our compound packet (SR when we sent RTP in the last two intervals, else RR with an RRTR block;
    // SDES; the DLRR answer to the far end's last RRTR; BYE when the call ends) and the time of the next.
    std::vector<uint8_t> Report(const TRtpSendCounts& sent, int64_t nowMs, bool bye = false);
    TRtcpQuality Quality() const;
    uint32_t Ssrc() const { return FSsrc; }

private:
    uint64_t Ntp(int64_t nowMs) const { return NtpFromUnixMs(nowMs + FWallOffsetMs); }
    void Schedule(int64_t nowMs, bool weSent, bool initial);

    const uint32_t FSsrc;
    const std::string FCname;
    const int64_t FWallOffsetMs;
    std::function<double()> FRandom;
    int FClockRate = 8000;
    int64_t FNextMs = 0;
    double FAverageSize = 0;  // of the compound packets, with UDP and IP headers

    std::optional<uint32_t> FRemoteSsrc;
    TRtpReceiveStats FStats;
    int64_t FReceivedAtReport = 0;
    uint32_t FSentAtReport[2] = {0, 0};  // packet counts at the last two reports

    uint32_t FLastSr = 0;  // middle of the far end's last SR time
    int64_t FLastSrMs = 0;
    uint32_t FLastRr = 0;  // middle of the far end's last RRTR time, and who sent it
    int64_t FLastRrMs = 0;
    uint32_t FLastRrSsrc = 0;
    std::optional<TRtcpReportBlock> FFarBlock;  // the far end's last block about our stream
    std::optional<double> FRoundTripMs;
    int FReportsSent = 0;
    int FReportsReceived = 0;
};

}  // namespace vela::voice
