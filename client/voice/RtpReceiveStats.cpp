// TRtpReceiveStats: sequence extension, loss and jitter of a received RTP source.
#include "client/voice/RtpReceiveStats.h"

#include <algorithm>
#include <cstdlib>

namespace vela::voice {

void TRtpReceiveStats::Reset() {
    *this = TRtpReceiveStats{};
}

int64_t TRtpReceiveStats::Expected() const {
    return FStarted ? int64_t(ExtendedMax()) - int64_t(FBaseSeq) + 1 : 0;
}

void TRtpReceiveStats::Received(uint16_t seqNo, uint32_t timeStamp, uint32_t arrival, bool timed) {
    if (!FStarted) {
        FStarted = true;
        FBaseSeq = seqNo;
        FMaxSeq = seqNo;
        FBadSeq = kSeqMod + 1;
    } else {
        const uint16_t delta = static_cast<uint16_t>(seqNo - FMaxSeq);
        if (delta < kMaxDropout) {
            if (seqNo < FMaxSeq) FCycles += kSeqMod;  // in order, with a permissible gap: wrapped
            FMaxSeq = seqNo;
        } else if (delta <= kSeqMod - kMaxMisorder) {
            // A very large jump: the source restarted unless this is a stray. Two in sequence re-sync.
            if (seqNo != FBadSeq) {
                FBadSeq = (seqNo + 1u) & (kSeqMod - 1);
                return;
            }
            *this = TRtpReceiveStats{};
            FStarted = true;
            FBaseSeq = seqNo;
            FMaxSeq = seqNo;
        }
        // Otherwise a duplicate or a packet out of order: counted, nothing else moves.
    }
    ++FReceived;
    if (!timed) return;
    // A.8: the transit time's change from the previous packet, smoothed with gain 1/16.
    const int64_t transit = int64_t(arrival) - int64_t(timeStamp);
    if (FHaveTransit) {
        int64_t d = transit - FTransit;
        // Both clocks wrap at 2^32; a difference across the wrap is brought back into range.
        d = static_cast<int32_t>(static_cast<uint32_t>(d));
        d = std::llabs(d);
        FJitter += static_cast<uint32_t>(d) - ((FJitter + 8) >> 4);
    }
    FTransit = transit;
    FHaveTransit = true;
}

TRtcpReportBlock TRtpReceiveStats::Report(uint32_t ssrc) {
    TRtcpReportBlock block;
    block.ssrc = ssrc;
    const int64_t expected = Expected();
    const int64_t lost = expected - FReceived;
    block.cumulativeLost = static_cast<int32_t>(std::clamp<int64_t>(lost, -0x800000, 0x7FFFFF));
    block.highestSeq = ExtendedMax();
    block.jitter = Jitter();
    // A.3: the share of the packets expected in this interval that did not come (none when more came).
    const int64_t expectedInterval = expected - FExpectedPrior;
    const int64_t lostInterval = expectedInterval - (FReceived - FReceivedPrior);
    FExpectedPrior = expected;
    FReceivedPrior = FReceived;
    if (expectedInterval > 0 && lostInterval > 0)
        block.fractionLost =
            static_cast<uint8_t>(std::min<int64_t>((lostInterval << 8) / expectedInterval, 255));
    return block;
}

}  // namespace vela::voice
