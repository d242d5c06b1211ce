// RTCP compound packets: writing a report with SDES, XR and BYE, reading a far end's with validity checks.
#include "client/voice/RtcpPacket.h"

#include <algorithm>

namespace vela::voice {

namespace {

// The SDES item type of the CNAME, the only item this code writes and the only one it reads.
constexpr int kCnameItem = 1;
constexpr uint64_t kNtpUnixOffset = 2208988800ull;  // seconds from 1900 to 1970

// Writes the low 16 bits of V in network order, high byte first: 0x1234 becomes 0x12, 0x34.
void Put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v >> 16);
    Put16(out, v & 0xFFFF);
}

// Reads four bytes big-endian; every caller has first checked that they lie inside the body.
uint32_t Get32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// The common header; the length is filled in by EndPacket.
size_t BeginPacket(std::vector<uint8_t>& out, int count, int type) {
    // Version 2 in the top two bits, no padding bit, the count in the low five bits (so callers
    // cap it at 31), and a zero length word that EndPacket overwrites.
    const size_t at = out.size();
    out.push_back(static_cast<uint8_t>(0x80 | (count & 0x1F)));
    out.push_back(static_cast<uint8_t>(type));
    Put16(out, 0);
    return at;
}

void EndPacket(std::vector<uint8_t>& out, size_t at) {
    // RTCP's length is the packet's size in 32-bit words minus one: an RR with one block is 4 + 4
    // + 24 = 32 bytes, so 7. The packet must already end on a word boundary.
    const size_t words = (out.size() - at) / 4 - 1;
    out[at + 2] = static_cast<uint8_t>(words >> 8);
    out[at + 3] = static_cast<uint8_t>(words);
}

void PutBlock(std::vector<uint8_t>& out, const TRtcpReportBlock& b) {
    Put32(out, b.ssrc);
    // Cumulative loss is 24-bit signed on the wire, so it is clamped to -8388608..8388607 and its
    // two's complement kept in the low 24 bits, below the 8-bit fraction.
    const int32_t lost = std::clamp(b.cumulativeLost, -0x800000, 0x7FFFFF);
    Put32(out, (uint32_t(b.fractionLost) << 24) | (static_cast<uint32_t>(lost) & 0xFFFFFF));
    Put32(out, b.highestSeq);
    Put32(out, b.jitter);
    Put32(out, b.lastSr);
    Put32(out, b.delaySinceLastSr);
}

TRtcpReportBlock GetBlock(const uint8_t* p) {
    TRtcpReportBlock b;
    b.ssrc = Get32(p);
    b.fractionLost = p[4];
    const uint32_t lost = Get32(p + 4) & 0xFFFFFF;
    // Sign-extends the 24-bit field: 0xFFFFFF reads as -1, 0x000005 as 5.
    b.cumulativeLost = (lost & 0x800000) ? int32_t(lost) - 0x1000000 : int32_t(lost);
    b.highestSeq = Get32(p + 8);
    b.jitter = Get32(p + 12);
    b.lastSr = Get32(p + 16);
    b.delaySinceLastSr = Get32(p + 20);
    return b;
}

// Reads one SR or RR body (after the common header); false when its blocks do not fit.
bool ReadReport(const uint8_t* p, size_t length, int type, int count, TRtcpCompound& into) {
    // An SR has 20 bytes of sender info between the SSRC and the blocks, so an SR with one block
    // needs 4 + 20 + 24 = 48 bytes.
    const size_t info = type == kRtcpSenderReport ? 20 : 0;
    if (length < 4 + info + 24 * size_t(count)) return false;
    const uint32_t ssrc = Get32(p);
    // The first SR or RR of the datagram fixes the reporter; a later one of the same SSRC only
    // adds its blocks, and its sender info is not read.
    if (!into.report) {
        into.report = TRtcpReport{ssrc, std::nullopt, {}};
        if (info) {
            into.report->sender = TRtcpSenderInfo{(uint64_t(Get32(p + 4)) << 32) | Get32(p + 8),
                                                  Get32(p + 12), Get32(p + 16), Get32(p + 20)};
        }
    } else if (into.report->ssrc != ssrc) {
        return true;  // another source's report in the same datagram: not the one the call follows
    }
    for (int i = 0; i < count; ++i)
        into.report->blocks.push_back(GetBlock(p + 4 + info + 24 * size_t(i)));
    return true;
}

// Reads the CNAME of SDES chunks; false when a chunk runs past the packet.
bool ReadSdes(const uint8_t* p, size_t length, int count, TRtcpCompound& into) {
    size_t at = 0;
    for (int chunk = 0; chunk < count; ++chunk) {
        if (at + 4 > length) return false;
        const uint32_t ssrc = Get32(p + at);
        at += 4;
        while (true) {
            // A chunk must hold its zero end item; one that runs to the end of the body without it
            // fails the datagram.
            if (at >= length) return false;
            const int item = p[at];
            if (item == 0) break;
            // The length byte is read only once the two-byte item header is known to fit, then the
            // text must fit too.
            if (at + 2 > length || at + 2 + p[at + 1] > length) return false;
            // Before any report has been seen every chunk counts as the reporter's, so the first
            // CNAME of the datagram is kept.
            const bool reporter = !into.report || into.report->ssrc == ssrc;
            if (item == kCnameItem && reporter && into.cname.empty())
                into.cname.assign(reinterpret_cast<const char*>(p + at + 2), p[at + 1]);
            at += 2 + p[at + 1];
        }
        // At points at the end item, relative to the word-aligned body: an end item at 10 or 11
        // leads to 12, one at 12 to 16.
        at = (at + 4) & ~size_t(3);  // the end item and the padding to the next word
    }
    return at <= length;
}

// Reads the RRTR and DLRR blocks of an XR body; false when a block runs past the packet. Blocks of other
// types, and those whose length does not fit their type, are skipped.
bool ReadExtended(const uint8_t* p, size_t length, TRtcpCompound& into) {
    if (length < 4) return false;
    const uint32_t ssrc = Get32(p);
    // The source the call follows: an earlier SR or RR's SSRC, else an earlier XR's, else this
    // XR's own.
    const uint32_t reporter = into.report ? into.report->ssrc : into.extended ? into.extended->ssrc : ssrc;
    TRtcpExtendedReport read{ssrc, std::nullopt, {}};
    // Every block is checked before the SSRC decides, so a malformed block fails the datagram
    // whoever sent it.
    for (size_t at = 4; at < length;) {
        if (length - at < 4) return false;
        const size_t words = (size_t(p[at + 2]) << 8) | p[at + 3];
        // Here length - at is at least 4, so the subtraction cannot wrap.
        if (4 * words > length - at - 4) return false;
        const uint8_t* block = p + at + 4;
        // An RRTR must be exactly two words (the 64-bit NTP time); a DLRR has three words per
        // sub-block.
        if (p[at] == kXrReceiverReferenceTime && words == 2) {
            read.receiverTime = (uint64_t(Get32(block)) << 32) | Get32(block + 4);
        } else if (p[at] == kXrDlrr && words % 3 == 0) {
            for (size_t i = 0; i < words / 3; ++i, block += 12)
                read.dlrr.push_back({Get32(block), Get32(block + 4), Get32(block + 8)});
        }
        at += 4 + 4 * words;
    }
    if (ssrc != reporter) return true;  // another source's: not the one the call follows
    // An XR kept for another SSRC, possible when the XR came before the report, is replaced rather
    // than merged.
    if (!into.extended || into.extended->ssrc != ssrc)
        into.extended = TRtcpExtendedReport{ssrc, std::nullopt, {}};
    if (read.receiverTime) into.extended->receiverTime = read.receiverTime;
    into.extended->dlrr.insert(into.extended->dlrr.end(), read.dlrr.begin(), read.dlrr.end());
    return true;
}

}  // namespace

std::vector<uint8_t> BuildRtcpExtendedReport(const TRtcpExtendedReport& extended) {
    std::vector<uint8_t> out;
    // The header's count field is written as zero; the blocks carry their own lengths.
    const size_t at = BeginPacket(out, 0, kRtcpExtendedReport);
    Put32(out, extended.ssrc);
    if (extended.receiverTime) {
        out.push_back(kXrReceiverReferenceTime);
        out.push_back(0);
        Put16(out, 2);
        Put32(out, static_cast<uint32_t>(*extended.receiverTime >> 32));
        Put32(out, static_cast<uint32_t>(*extended.receiverTime));
    }
    if (!extended.dlrr.empty()) {
        // The DLRR block's 16-bit length counts three words per item, so at most 0xFFFF / 3 =
        // 21845 items go out and the rest are dropped.
        const size_t items = std::min<size_t>(extended.dlrr.size(), 0xFFFF / 3);
        out.push_back(kXrDlrr);
        out.push_back(0);
        Put16(out, uint32_t(3 * items));
        for (size_t i = 0; i < items; ++i) {
            Put32(out, extended.dlrr[i].ssrc);
            Put32(out, extended.dlrr[i].lastRr);
            Put32(out, extended.dlrr[i].delaySinceLastRr);
        }
    }
    EndPacket(out, at);
    return out;
}

std::vector<uint8_t> BuildRtcpCompound(const TRtcpReport& report, const std::string& cname, bool bye,
                                       const TRtcpExtendedReport* extended) {
    std::vector<uint8_t> out;
    const int blocks = std::min<int>(int(report.blocks.size()), kRtcpMaxBlocks);
    size_t at = BeginPacket(out, blocks, report.sender ? kRtcpSenderReport : kRtcpReceiverReport);
    Put32(out, report.ssrc);
    if (report.sender) {
        Put32(out, static_cast<uint32_t>(report.sender->ntp >> 32));
        Put32(out, static_cast<uint32_t>(report.sender->ntp));
        Put32(out, report.sender->rtpTimeStamp);
        Put32(out, report.sender->packets);
        Put32(out, report.sender->octets);
    }
    for (int i = 0; i < blocks; ++i)
        PutBlock(out, report.blocks[size_t(i)]);
    EndPacket(out, at);

    at = BeginPacket(out, 1, kRtcpSourceDescription);
    Put32(out, report.ssrc);
    // The SDES length byte limits the CNAME to 255 bytes; a longer one is cut.
    const size_t length = std::min<size_t>(cname.size(), 255);
    out.push_back(kCnameItem);
    out.push_back(static_cast<uint8_t>(length));
    out.insert(out.end(), cname.begin(), cname.begin() + std::ptrdiff_t(length));
    // At least one zero is written, the end item. The test uses the whole buffer, aligned after
    // the report: a 5-byte CNAME ends at SDES offset 15 and one zero makes 16; a 6-byte one needs
    // four zeros to reach 20.
    do {  // the end item, then zeros to the word boundary
        out.push_back(0);
    } while (out.size() % 4);
    EndPacket(out, at);

    if (extended && !extended->Empty()) {
        const std::vector<uint8_t> xr = BuildRtcpExtendedReport(*extended);
        out.insert(out.end(), xr.begin(), xr.end());
    }
    // The BYE names only the report's SSRC and carries no reason text.
    if (bye) {
        at = BeginPacket(out, 1, kRtcpBye);
        Put32(out, report.ssrc);
        EndPacket(out, at);
    }
    return out;
}

std::optional<TRtcpCompound> ParseRtcpCompound(const uint8_t* data, size_t length) {
    TRtcpCompound result;
    size_t at = 0;
    if (length == 0) return std::nullopt;
    while (at < length) {
        // Each packet's version, the top two bits of its first byte, must be 2.
        if (length - at < 4 || (data[at] >> 6) != 2) return std::nullopt;
        // The length field is words minus one, so a field of 7 means 32 bytes.
        const size_t size = 4 * (1 + ((size_t(data[at + 2]) << 8) | data[at + 3]));
        if (size > length - at) return std::nullopt;
        const uint8_t* p = data + at + 4;
        size_t body = size - 4;
        // With the P bit set, the packet's last byte counts the padding, itself included; zero, or
        // more than the body, is malformed, and the padding is taken off the body.
        if (data[at] & 0x20) {
            const size_t padding = data[at + size - 1];
            if (padding == 0 || padding > body) return std::nullopt;
            body -= padding;
        }
        const int count = data[at] & 0x1F;
        const int type = data[at + 1];
        // Types without a reader (APP, feedback and others) leave ok true and are stepped over by
        // their length.
        bool ok = true;
        if (type == kRtcpSenderReport || type == kRtcpReceiverReport) {
            ok = ReadReport(p, body, type, count, result);
        } else if (type == kRtcpSourceDescription) {
            ok = ReadSdes(p, body, count, result);
        } else if (type == kRtcpBye) {
            // A BYE's count is its number of SSRCs, four bytes each; any reason text after them is
            // not read.
            ok = body >= 4 * size_t(count);
            for (int i = 0; ok && i < count; ++i)
                result.bye.push_back(Get32(p + 4 * i));
        } else if (type == kRtcpExtendedReport) {
            ok = ReadExtended(p, body, result);
        }
        if (!ok) return std::nullopt;
        at += size;
    }
    return result;
}

bool LooksLikeRtcp(const uint8_t* data, size_t length) {
    // Only the first two bytes are checked; 8 bytes is the smallest RR, header and SSRC.
    return length >= 8 && (data[0] >> 6) == 2 && data[1] >= 192 && data[1] <= 223;
}

uint64_t NtpFromUnixMs(int64_t unixMs) {
    // Times before 1970 become the epoch. For 1500 ms the seconds are 1 + 2208988800 and the
    // fraction is (500 << 32) / 1000 = 0x80000000, half a second.
    const uint64_t ms = static_cast<uint64_t>(std::max<int64_t>(unixMs, 0));
    const uint64_t seconds = ms / 1000 + kNtpUnixOffset;
    const uint64_t fraction = ((ms % 1000) << 32) / 1000;
    return (seconds << 32) | fraction;
}

std::optional<double> RoundTripMs(uint32_t arrivalMiddle, const TRtcpReportBlock& block) {
    return RoundTripMs(arrivalMiddle, block.lastSr, block.delaySinceLastSr);
}

std::optional<double> RoundTripMs(uint32_t arrivalMiddle, uint32_t lastSent, uint32_t delaySince) {
    // An LSR of 0 means the far end had no SR of ours to echo.
    if (lastSent == 0) return std::nullopt;
    // The 32-bit subtraction survives the wrap of the 16.16 clock, and read as signed a bad echo
    // shows as negative. Example: 6554 units is 6554 * 1000 / 65536, about 100 ms.
    const auto units = static_cast<int32_t>(arrivalMiddle - lastSent - delaySince);
    if (units < 0) return std::nullopt;
    return units * 1000.0 / 65536.0;
}

}  // namespace vela::voice
