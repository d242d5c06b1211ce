// TRtpReceiveStats: what a receiver reports about one RTP source (RFC 3550 appendix A) — the extended
// highest sequence number (A.1), packets lost in all and since the last report (A.3), and the
// interarrival jitter (A.8). No I/O and no locking.
#pragma once

#include <cstdint>

#include "client/voice/RtcpPacket.h"

namespace vela::voice {

class TRtpReceiveStats {
public:
    // One packet of the source. Arrival is the receive time in RTP timestamp units; Timed is false for a
    // packet whose timestamp does not follow its sending time (a telephone event keeps its first
    // packet's), which counts but leaves the jitter alone.
    void Received(uint16_t seqNo, uint32_t timeStamp, uint32_t arrival, bool timed = true);
    // A new source: everything starts over.
    void Reset();
    bool Any() const { return FReceived > 0; }

    uint32_t ExtendedMax() const { return FCycles + FMaxSeq; }
    int64_t Expected() const;
    int64_t Received() const { return FReceived; }
    // Expected less received: negative when duplicates came.
    int64_t CumulativeLost() const { return Expected() - FReceived; }
    // Interarrival jitter in RTP timestamp units.
    uint32_t Jitter() const { return FJitter >> 4; }

    // The block for a report on Ssrc: fraction lost since the previous call, cumulative lost, highest
    // sequence number and jitter (LSR and DLSR are the caller's). Starts the next report's interval.
    TRtcpReportBlock Report(uint32_t ssrc);

private:
    static constexpr uint32_t kSeqMod = 1u << 16;
    static constexpr int kMaxDropout = 3000;
    static constexpr int kMaxMisorder = 100;

    bool FStarted = false;
    uint16_t FMaxSeq = 0;
    uint32_t FCycles = 0;  // count of sequence number wraps, shifted
    uint32_t FBaseSeq = 0;
    uint32_t FBadSeq = kSeqMod + 1;
    int64_t FReceived = 0;
    int64_t FExpectedPrior = 0;
    int64_t FReceivedPrior = 0;
    bool FHaveTransit = false;
    int64_t FTransit = 0;
    uint32_t FJitter = 0;  // scaled by 16
};

}  // namespace vela::voice
