// TRtpSourceFilter: which received RTP packets belong to the call — the address and port the far end's
// SDP named (or the first source seen, latched, when a NAT rewrote it) and one synchronisation source.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vela::voice {

// An IPv4 transport address in host byte order; all zero stands for "unknown".
struct TRtpSource {
    uint32_t address = 0;
    uint16_t port = 0;
    bool operator==(const TRtpSource&) const = default;
    bool Known() const { return address != 0 && port != 0; }
};

// The source of a dotted IPv4 address and port; unknown for anything else (a name, 0.0.0.0, port 0).
TRtpSource RtpSourceOf(const std::string& ip, int port);

// No I/O and no locking: the owner calls it from one thread at a time.
class TRtpSourceFilter {
public:
    // The far end's media address from its SDP. A different one starts over: nothing latched, no SSRC.
    void Expect(const TRtpSource& sdp);
    // The far end's RTCP port when its SDP named one (a=rtcp), else 0.
    void ExpectControlPort(uint16_t port) { FControlPort = port; }
    // Whether a packet from From with the given SSRC is the call's media.
    // Address: the SDP's address and port always; otherwise, as long as the SDP's source has sent
    // nothing, the first other source seen (latched) and only it.
    // SSRC: the first accepted packet's; a new one replaces it only after kSsrcProbation consecutive
    // packets carry it (a far end that restarted its stream), so a stray packet never takes over.
    bool Accept(const TRtpSource& from, uint32_t ssrc);
    // Whether an RTCP packet from From, reporting as Ssrc, is the far end's: from the address media is
    // taken from (the SDP's until a source is latched), on its port + 1, the media port itself (rtcp-mux)
    // or the port the SDP named, and of the accepted stream's SSRC once there is one.
    bool AcceptControl(const TRtpSource& from, uint32_t ssrc) const;

    static constexpr int kSsrcProbation = 3;

private:
    TRtpSource FExpected;
    uint16_t FControlPort = 0;
    std::optional<TRtpSource> FLatched;  // the source media is taken from
    std::optional<uint32_t> FSsrc;
    uint32_t FCandidateSsrc = 0;
    int FCandidateCount = 0;
};

}  // namespace vela::voice
