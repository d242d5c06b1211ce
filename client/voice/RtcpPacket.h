// RTCP packets (RFC 3550): compound packets of a sender or receiver report, the SDES CNAME item, the
// extended report's receiver reference time and DLRR blocks (RFC 3611 4.4, 4.5) and BYE, built and read
// without I/O, and the NTP time arithmetic of the round-trip time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vela::voice {

constexpr int kRtcpSenderReport = 200;
constexpr int kRtcpReceiverReport = 201;
constexpr int kRtcpSourceDescription = 202;
constexpr int kRtcpBye = 203;
constexpr int kRtcpExtendedReport = 207;  // XR (RFC 3611)
constexpr int kXrReceiverReferenceTime = 4;
constexpr int kXrDlrr = 5;
constexpr int kRtcpMaxBlocks = 31;  // the 5-bit report count

// What one receiver tells about one source it hears.
struct TRtcpReportBlock {
    uint32_t ssrc = 0;              // the source reported on
    uint8_t fractionLost = 0;       // of the packets expected since the previous report, in 1/256
    int32_t cumulativeLost = 0;     // 24-bit signed on the wire
    uint32_t highestSeq = 0;        // extended highest sequence number received
    uint32_t jitter = 0;            // interarrival jitter, RTP timestamp units
    uint32_t lastSr = 0;            // LSR: the middle 32 bits of the last SR's NTP time, 0 if none
    uint32_t delaySinceLastSr = 0;  // DLSR, units of 1/65536 s
    bool operator==(const TRtcpReportBlock&) const = default;
};

struct TRtcpSenderInfo {
    uint64_t ntp = 0;  // 32.32 fixed-point seconds since 1900
    uint32_t rtpTimeStamp = 0;
    uint32_t packets = 0;
    uint32_t octets = 0;  // payload octets
    bool operator==(const TRtcpSenderInfo&) const = default;
};

// A sender report (with sender info) or a receiver report (without).
struct TRtcpReport {
    uint32_t ssrc = 0;
    std::optional<TRtcpSenderInfo> sender;
    std::vector<TRtcpReportBlock> blocks;
    bool operator==(const TRtcpReport&) const = default;
};

// One sub-block of a DLRR block: the answer to a receiver's reference time.
struct TRtcpDlrrItem {
    uint32_t ssrc = 0;              // the receiver that sent the reference time
    uint32_t lastRr = 0;            // LRR: the middle 32 bits of its NTP time
    uint32_t delaySinceLastRr = 0;  // DLRR, units of 1/65536 s
    bool operator==(const TRtcpDlrrItem&) const = default;
};

// The XR blocks a call uses to learn the round trip without sending RTP: a receiver that sends no SR
// stamps its reports with its time (RRTR), and the far end echoes it (DLRR) as it would an SR's.
struct TRtcpExtendedReport {
    uint32_t ssrc = 0;                     // the XR's sender
    std::optional<uint64_t> receiverTime;  // RRTR: NTP time at sending
    std::vector<TRtcpDlrrItem> dlrr;
    bool Empty() const { return !receiverTime && dlrr.empty(); }
    bool operator==(const TRtcpExtendedReport&) const = default;
};

// What a received compound packet says. Packet types and XR blocks it does not know (APP, feedback) are
// skipped.
struct TRtcpCompound {
    std::optional<TRtcpReport> report;  // the first SR or RR; further RRs of its SSRC add their blocks
    std::string cname;                  // the CNAME of the reporter (or of the first chunk)
    std::vector<uint32_t> bye;          // the sources that said BYE
    // The reporter's XR blocks (several XR packets of its SSRC add up; the last RRTR counts).
    std::optional<TRtcpExtendedReport> extended;
};

// Report (SR when it has sender info, else RR; at most 31 blocks), SDES with the CNAME, an XR of the
// given blocks unless it has none, and a BYE of the report's SSRC when Bye is set.
std::vector<uint8_t> BuildRtcpCompound(const TRtcpReport& report, const std::string& cname, bool bye = false,
                                       const TRtcpExtendedReport* extended = nullptr);
// One XR packet: the RRTR block first, then one DLRR block with every sub-block (at most 21845).
std::vector<uint8_t> BuildRtcpExtendedReport(const TRtcpExtendedReport& extended);
// None unless every packet of the datagram is version 2, its lengths add up to the datagram and a padded
// packet's padding fits in it (RFC 3550 A.2), and it holds at least one packet.
std::optional<TRtcpCompound> ParseRtcpCompound(const uint8_t* data, size_t length);
// Whether a datagram on the RTP port is RTCP (RFC 5761 4): version 2 and a second byte of 192-223, the
// packet types whose marker bit and payload type would be an RTP payload type of 64-95.
bool LooksLikeRtcp(const uint8_t* data, size_t length);

// NTP time of milliseconds since the Unix epoch.
uint64_t NtpFromUnixMs(int64_t unixMs);
// The middle 32 bits of an NTP time (16.16 seconds), as LSR carries it.
inline uint32_t NtpMiddle(uint64_t ntp) {
    return static_cast<uint32_t>(ntp >> 16);
}
// Round trip (RFC 3550 6.4.1): the arrival time of a report block (as NtpMiddle) less its LSR and DLSR,
// in milliseconds. None when the block echoes no SR of ours, or the figure is negative.
std::optional<double> RoundTripMs(uint32_t arrivalMiddle, const TRtcpReportBlock& block);
// The same for an echoed time of ours (LSR or LRR) and the far end's delay since it arrived (RFC 3611 4.5).
std::optional<double> RoundTripMs(uint32_t arrivalMiddle, uint32_t lastSent, uint32_t delaySince);

}  // namespace vela::voice
