// TSipMessage: one received SIP datagram read by a one-pass line scanner into flat text fields.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vela::voice {

// All text fields hold single-byte text exactly as received; an absent item leaves its field empty.
// Parsing never fails: a datagram that is not SIP (STUN, keep-alive) simply has an empty Method.
class TSipMessage {
public:
    TSipMessage() = default;
    explicit TSipMessage(std::string_view AText);  // parses the datagram
    static TSipMessage Create(std::string_view AText) { return TSipMessage(AText); }

    int GetRtpMapCount() const { return static_cast<int>(FRtpMaps.size()); }
    int GetRtpMap(int Index) const;  // 0 when Index is out of range
    int RouteSetCount() const { return static_cast<int>(FRouteSet.size()); }
    std::string GetRouteSet(int Index) const;  // empty when Index is out of range
    // The payload number an a=rtpmap line gives telephone-event at a clock rate, -1 when none does.
    int TelephoneEventFor(int clockRate) const;
    bool IsTelephoneEvent(int payload) const;
    // The a=fmtp parameters of a payload number, empty when the SDP gives none.
    std::string FmtpFor(int payload) const;

    std::vector<int> FRtpMaps;
    // The SDP's a=rtpmap lines: payload number and encoding name with clock rate, in lower case
    // ("speex/8000").
    std::vector<std::pair<int, std::string>>
        FRtpMapNames;  // payload numbers of m=audio, in order, without telephone-event
    // The a=fmtp lines of m=audio: payload number and its parameters as given.
    std::vector<std::pair<int, std::string>> FFmtps;
    std::vector<std::string> FRouteSet;  // Record-Route entries in order of appearance
    std::string Signal;                  // DTMF digit of an INFO body (one character)
    std::string Sdp;                     // the body: everything after the first blank line
    std::string CallID;
    std::string Text;        // the whole message as received
    std::string ViaAddress;  // host of the first Via line
    std::string RequestURI;  // empty for a response
    std::string InviteUser;  // user part of the request-URI of INVITE and MESSAGE
    std::string ToURI;       // between < and > of the To line
    std::string FromURI;     // between < and > of the From line
    std::string ViaPort;     // port of the first Via line, "5060" when it names none
    std::string RPort;       // digits after rport= in the Via lines
    std::string Nonce;
    std::string Res;            // three-character status code of a response
    std::string ResFullString;  // the whole status line of a response
    std::string Realm;
    std::string Opaque;
    std::string Qop;
    std::string Method;    // from the CSeq line, so responses carry the method they answer
    std::string FromAddr;  // the whole From line, verbatim, without CR LF
    std::string ToAddr;    // the whole To line, verbatim, without CR LF
    std::string Via;       // every Via line verbatim, each followed by CR LF
    std::string Contact;   // URI of the last Contact header, without <, > and parameters
    std::string CSeq;      // sequence number of the CSeq line
    std::string FromTag;
    std::string ToTag;
    std::string RtpAddress;  // SDP c= address
    std::string RtpPort;     // SDP m=audio port
    std::string RtcpPort;    // SDP a=rtcp port (RFC 3605), when given
    bool RtcpMux = false;    // SDP a=rtcp-mux (RFC 5761): RTCP shares the RTP port
    std::string ContactServer;
    std::string ContactPort;
    std::string ToUser, ToServer, ToServerName;        // user, host with port and parameters, bare host
    std::string FromServerName, FromUser, FromServer;  // bare host, user, host with port and parameters
    std::string RecordRoute;     // "Record-Route: " + entry + CR LF for each entry, in order
    std::string TelephoneEvent;  // payload number an SDP a=rtpmap line gives telephone-event/8000
    std::string ReferTo;         // URI of a REFER's Refer-To, without brackets, parameters and headers
    std::string Direction;       // the last SDP direction attribute: sendrecv, sendonly, recvonly, inactive
};

}  // namespace vela::voice
