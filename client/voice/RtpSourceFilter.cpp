// TRtpSourceFilter: address latching and SSRC probation for received RTP.
#include "client/voice/RtpSourceFilter.h"

#include <arpa/inet.h>

namespace vela::voice {

TRtpSource RtpSourceOf(const std::string& ip, int port) {
    in_addr address{};
    if (port <= 0 || port > 65535 || ::inet_pton(AF_INET, ip.c_str(), &address) != 1) return {};
    TRtpSource source{ntohl(address.s_addr), static_cast<uint16_t>(port)};
    return source.Known() ? source : TRtpSource{};
}

// Setting the same address again keeps the latched source, the accepted SSRC and any probation in
// progress; only a changed address clears them.
void TRtpSourceFilter::Expect(const TRtpSource& sdp) {
    if (sdp == FExpected) return;
    FExpected = sdp;
    FLatched.reset();
    FSsrc.reset();
    FCandidateCount = 0;
}

bool TRtpSourceFilter::Accept(const TRtpSource& from, uint32_t ssrc) {
    // A packet from the SDP's address replaces any latched source and drops the SSRC, so that
    // packet's SSRC is taken at once, with no probation.
    if (FExpected.Known() && from == FExpected) {
        if (FLatched != from) {  // the far end's own address takes over from a latched one
            FLatched = from;
            FSsrc.reset();
        }
    } else if (!FLatched) {
        FLatched = from;
    } else if (*FLatched != from) {
        return false;
    }
    if (!FSsrc || *FSsrc == ssrc) {
        FSsrc = ssrc;
        FCandidateCount = 0;
        return true;
    }
    // With SSRC A accepted, packets B, B, B count 1, 2, 3 and the third is accepted as the new
    // SSRC; an A packet in between resets the count to 0.
    if (FCandidateCount > 0 && FCandidateSsrc == ssrc) {
        ++FCandidateCount;
    } else {
        FCandidateSsrc = ssrc;
        FCandidateCount = 1;
    }
    if (FCandidateCount < kSsrcProbation) return false;
    FSsrc = ssrc;
    FCandidateCount = 0;
    return true;
}

bool TRtpSourceFilter::AcceptControl(const TRtpSource& from, uint32_t ssrc) const {
    const TRtpSource media = FLatched ? *FLatched : FExpected;
    if (!media.Known() || from.address != media.address) return false;
    // The widening cast keeps media port 65535 + 1 from wrapping to 0.
    if (from.port != media.port && from.port != uint32_t(media.port) + 1 &&
        (FControlPort == 0 || from.port != FControlPort))
        return false;
    // Before any SSRC has been accepted, a report from any SSRC passes.
    return !FSsrc || *FSsrc == ssrc;
}

}  // namespace vela::voice
