// RTCP packets (RFC 3550): compound packets of a sender or receiver report, the SDES CNAME item and BYE,
// built and read without I/O, and the NTP time arithmetic of the round-trip time.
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

// What a received compound packet says. Packet types it does not know (APP, feedback, XR) are skipped.
struct TRtcpCompound {
    std::optional<TRtcpReport> report;  // the first SR or RR; further RRs of its SSRC add their blocks
    std::string cname;                  // the CNAME of the reporter (or of the first chunk)
    std::vector<uint32_t> bye;          // the sources that said BYE
};

// Report (SR when it has sender info, else RR; at most 31 blocks), SDES with the CNAME, and a BYE of the
// report's SSRC when Bye is set.
std::vector<uint8_t> BuildRtcpCompound(const TRtcpReport& report, const std::string& cname, bool bye = false);
// None unless every packet of the datagram is version 2, its lengths add up to the datagram and a padded
// packet's padding fits in it (RFC 3550 A.2), and it holds at least one packet.
std::optional<TRtcpCompound> ParseRtcpCompound(const uint8_t* data, size_t length);
// Whether a datagram on the RTP port is RTCP: version 2 and a packet type of 200-204 (RFC 5761).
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

}  // namespace vela::voice
