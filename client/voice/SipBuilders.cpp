// The SIP request and response templates of the phone, filled from account, call and received message.
#include "client/voice/SipBuilders.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "client/voice/Codec.h"
#include "client/voice/SipDigest.h"
#include "client/voice/SipIds.h"

namespace vela::voice {

namespace {

// Ends every header line and also forms the blank line that closes the header block.
constexpr std::string_view kCrLf = "\r\n";

// Appends the parts and CR LF.
template <typename... Parts>
void Line(std::string& out, const Parts&... parts) {
    (out.append(std::string_view(parts)), ...);
    out.append(kCrLf);
}

std::string Num(int value) {
    return std::to_string(value);
}

// Header block end, Content-Length and body.
void Body(std::string& out, std::string_view contentType, std::string_view body) {
    // Content-Type and Content-Length come last because the blank line and the body follow at
    // once. The length is the body's byte count, e.g. 26 for the DTMF body "Signal= 5\r\nDuration=
    // 160\r\n".
    Line(out, "Content-Type: ", contentType);
    Line(out, "Content-Length: ", Num(static_cast<int>(body.size())));
    out.append(kCrLf);
    out.append(body);
}

void EndWithoutBody(std::string& out) {
    // Closes the header block of a message that carries no body.
    Line(out, kSipContentLength0);
    out.append(kCrLf);
}

// "sip:{User}@{MappedLocalIP}:{LocalPort}", the Contact of calls.
std::string CallContact(const TSipAccountValues& a) {
    // Builds the same string as TSipAccountValues::LocalURI.
    return "sip:" + a.User + "@" + a.EffectiveMappedIP() + ":" + Num(a.LocalPort);
}

std::string ViaLine(const TSipAccountValues& a, std::string_view params) {
    // Uses LocalIP, not the mapped address used in Contact and SDP. params is appended as given,
    // so callers supply the leading ';'. The CR LF is included so the result can go straight into
    // a message or be stored.
    std::string line = "Via: SIP/2.0/UDP " + a.LocalIP + ":" + Num(a.LocalPort);
    line.append(params);
    line.append(kCrLf);
    return line;
}

// The Via lines of CANCEL: the INVITE's stored ones (same branch), else one built for it.
std::string CancelVia(const TSipAccountValues& a, const TSipCallValues& c) {
    return c.Via.empty() ? ViaLine(a, ";branch=" + c.Branch + ";rport") : c.Via;
}

std::string WithoutTrailingCrLf(std::string_view text) {
    // Strips only one CR LF: "hi\r\n\r\n" becomes "hi\r\n".
    if (text.ends_with(kCrLf)) text.remove_suffix(2);
    return std::string(text);
}

// How an authenticated request renders the qop part of its Authorization line.
enum class TQopStyle {
    Register,    // unquoted qop; a client nonce is generated when the challenge has no opaque
    UnRegister,  // quoted qop, opaque used as it is
    Generating,  // quoted qop; a client nonce is generated when the challenge has no opaque
    AsStored,    // quoted qop, opaque used as it is
};

struct TDigestInput {
    std::string_view HeaderName, Method, Uri, UserName, Password, Realm, Nonce, Qop, Body;
    std::string* Opaque;  // the stored opaque, which doubles as the client nonce
    TQopStyle Style;
};

// The whole Authorization (or Proxy-Authorization) line, without CR LF.
std::string AuthLine(const TDigestInput& in) {
    // This is a reference, so a client nonce generated below is written back to the caller's
    // storage and reused by later requests.
    std::string& opaque = *in.Opaque;
    // REGISTER names the qop value bare, every other request quotes it.
    std::string qopValue;
    // With Qop "auth", Register style gives auth and every other style gives "auth" in quotes.
    if (in.Style != TQopStyle::Register) qopValue += '"';
    qopValue += in.Qop;
    if (in.Style != TQopStyle::Register) qopValue += '"';
    std::string qop;
    // This flag only matters when there is no qop: REGISTER and unregistration then always send
    // the opaque parameter, even when it is empty, while other requests send it only when
    // non-empty.
    const bool registering = in.Style == TQopStyle::Register || in.Style == TQopStyle::UnRegister;
    if (in.Qop.empty()) {
        // The server's opaque goes back unchanged (RFC 2617); without one this is the usual opaque="".
        if (registering || !opaque.empty()) qop.append(",opaque=\"").append(opaque).append("\"");
    } else if (opaque.empty() && (in.Style == TQopStyle::Register || in.Style == TQopStyle::Generating)) {
        opaque = GenerateCNonce();
        qop.append(",cnonce=\"").append(opaque).append("\",nc=00000001,qop=").append(qopValue);
    } else {
        qop.append(",qop=").append(qopValue).append(",cnonce=\"").append(opaque);
        qop.append("\",nc=00000001,opaque=\"").append(opaque).append("\"");
    }
    // The response is computed after the branch above, so the hash uses the same client nonce the
    // line carries.
    const std::string response = AutResponseForUri(in.Method, in.Uri, in.UserName, in.Realm, in.Password,
                                                   in.Qop, in.Nonce, opaque, in.Body);
    std::string line(in.HeaderName);
    line.append(": Digest username=\"").append(in.UserName);
    line.append("\",realm=\"").append(in.Realm);
    line.append("\",nonce=\"").append(in.Nonce);
    line.append("\",uri=\"").append(in.Uri);
    line.append("\",response=\"").append(response).append("\"");
    line.append(qop);
    line.append(",algorithm=MD5");
    return line;
}

std::string_view RegisterHeaderName(std::string_view res) {
    // Only a "401" result gets Authorization; any other value, "407" included, gets
    // Proxy-Authorization.
    return res == "401" ? "Authorization" : "Proxy-Authorization";
}

std::string_view RequestHeaderName(std::string_view res) {
    // Same as RegisterHeaderName, except that "403" also gets Authorization.
    return res == "401" || res == "403" ? "Authorization" : "Proxy-Authorization";
}

// The digest URI is sip:{Server}, matching the REGISTER request line. The account is non-const
// because Register style may store a client nonce in its Opaque.
std::string RegisterAuth(TSipAccountValues& a, TQopStyle style) {
    const std::string uri = "sip:" + a.Server;
    return AuthLine({RegisterHeaderName(a.Res), "REGISTER", uri, a.DigestUser(), a.Password, a.Realm, a.Nonce,
                     a.Qop, "", &a.Opaque, style});
}

// The Authorization line of a request within a call; the URI is the call's remote URI.
std::string CallAuth(const TSipAccountValues& a, TSipCallValues& c, std::string_view method,
                     std::string_view body, TQopStyle style) {
    // Realm, nonce, qop and opaque come from the call's own stored challenge, and the header name
    // comes from its AutResult.
    return AuthLine({RequestHeaderName(c.AutResult), method, c.RemoteURI, a.DigestUser(), a.Password, c.Realm,
                     c.Nonce, c.Qop, body, &c.Opaque, style});
}

// Lines 1 to 5 of REGISTER and unregistration.
void RegisterHead(std::string& out, const TSipAccountValues& a) {
    // From carries the account tag and To has none; Via reuses the account's branch.
    Line(out, "REGISTER sip:", a.Server, " SIP/2.0");
    out.append(ViaLine(a, ";rport;branch=" + a.Branch));
    Line(out, "From: ", a.FormattedName, "<sip:", a.User, "@", a.Server, ">;tag=", a.Tag);
    Line(out, "To: ", a.FormattedName, "<sip:", a.User, "@", a.Server, ">");
    Line(out, "Call-ID: ", a.CallID);
}

void RegisterCSeq(std::string& out, const TSipAccountValues& a) {
    Line(out, "CSeq: ", Num(a.LocalSeqNum), " REGISTER");
}

void RegisterContact(std::string& out, const TSipAccountValues& a) {
    // Advertises the local URI with the account's expiry and a q-value of 0.90.
    Line(out, "Contact: <", a.LocalURI(), ">;expires=", Num(a.Expires), ";q=0.90");
}

// Request-URI of a request inside the dialog: the far end's Contact, once it gave one.
const std::string& InDialogTarget(const TSipCallValues& c) {
    return c.RemoteTarget.empty() ? c.RemoteURI : c.RemoteTarget;
}

void InviteHead(std::string& out, const TSipAccountValues& a, const TSipCallValues& c) {
    // A re-INVITE (the dialog has its remote tag) goes to the remote target along the route set.
    const bool inDialog = !c.RemoteTag.empty();
    Line(out, "INVITE ", inDialog ? InDialogTarget(c) : c.RemoteURI, " SIP/2.0");
    Line(out, "From: ", a.FormattedName, "<sip:", a.User, "@", a.Server, ">;tag=", c.LocalTag);
    // The To tag appears only once the dialog knows it.
    if (c.RemoteTag.empty())
        Line(out, "To: <", c.RemoteURI, ">");
    else
        Line(out, "To: <", c.RemoteURI, ">;tag=", c.RemoteTag);
    out.append(ViaLine(a, ";rport;branch=" + c.Branch));
    // An initial INVITE sends no Route lines.
    if (inDialog) out.append(GetRoutes(c));
    Line(out, "CSeq: ", Num(c.LocalSeqNum), " INVITE");
    Line(out, "Call-ID: ", c.CallID);
    Line(out, kSipAllow);
    Line(out, "Contact: <", CallContact(a), ">");
    Line(out, kSipMaxForwards);
}

void ErrorParties(std::string& out, const TSipCallValues& c) {
    // The roles are swapped because these lines answer the far end's INVITE: our URI and tag go in
    // To, the caller's go in From.
    Line(out, "To: <", c.LocalURI, ">;tag=", c.LocalTag);
    Line(out, "From: <", c.RemoteURI, ">;tag=", c.RemoteTag);
}

std::string AckTarget(const TSipMessage& m) {
    // Uses the response's Contact when present, else sip:{ToUser}@{ToServer}.
    return m.Contact.empty() ? "sip:" + m.ToUser + "@" + m.ToServer : m.Contact;
}

void MessageParties(std::string& out, const TSipAccountValues& a, std::string_view phone) {
    Line(out, "From: ", a.FormattedName, "<sip:", a.User, "@", a.Server, ">;tag=", a.Tag);
    // To carries no tag.
    Line(out, "To: <sip:", phone, "@", a.Server, ">");
}

// The From, To and Call-ID lines of REFER.
void ReferDialog(std::string& out, const TSipCallValues& c) {
    Line(out, "From: <", c.LocalURI, ">;tag=", c.LocalTag);
    Line(out, "To: <", c.RemoteURI, ">;tag=", c.RemoteTag);
    Line(out, "Call-ID: ", c.CallID);
}

// Request line, a Via of its own, the route set and Max-Forwards of a REFER.
void ReferHead(std::string& out, const TSipAccountValues& a, const TSipCallValues& c) {
    Line(out, "REFER ", InDialogTarget(c), " SIP/2.0");
    // Each REFER gets a freshly generated branch.
    out.append(ViaLine(a, ";branch=" + GenerateBranch() + ";rport"));
    out.append(GetRoutes(c));
    Line(out, kSipMaxForwards);
}

void ReferTail(std::string& out, const TSipAccountValues& a, const TSipCallValues& c,
               std::string_view referTo) {
    Line(out, "Refer-To: <", referTo, ">");
    Line(out, "Referred-By: <", c.LocalURI, ">");
    Line(out, "Contact: <", CallContact(a), ">");
    // The CSeq comes from the call's counter; this builder does not advance it.
    Line(out, "CSeq: ", Num(c.LocalSeqNum), " REFER");
    EndWithoutBody(out);
}

std::string RenderRoutes(const std::vector<std::string>& entries, std::string_view name) {
    std::string out;
    // An empty list gives an empty string, so no header lines are added.
    for (const std::string& entry : entries)
        Line(out, name, entry);
    return out;
}

std::vector<std::string> ArrivalOrder(const TSipCallValues& c) {
    // Returns a reversed copy: RouteSet {A, B} gives B then A.
    return {c.RouteSet.rbegin(), c.RouteSet.rend()};
}

}  // namespace

std::string TSipAccountValues::LocalURI() const {
    return "sip:" + User + "@" + EffectiveMappedIP() + ":" + std::to_string(LocalPort);
}

std::vector<std::string> RouteOrder(const TSipCallValues& call) {
    // A caller uses the route set in stored order and a callee uses it reversed. E.g. with
    // RouteSet {A, B} a callee sends Route: B, then Route: A.
    return call.Caller ? call.RouteSet : ArrivalOrder(call);
}

std::string GetRoutes(const TSipCallValues& call) {
    return RenderRoutes(RouteOrder(call), "Route: ");
}

std::string GetRecordRoutes(const TSipCallValues& call) {
    // Responses echo Record-Route in reversed order, whichever side placed the call.
    return RenderRoutes(ArrivalOrder(call), "Record-Route: ");
}

std::string AnswerDirection(const TSipCallValues& call) {
    const std::string& offered = call.OfferDirection;
    if (offered == "inactive") return "inactive";
    // We send unless our own SendRecv forbids it or the offer is sendonly, and we receive unless
    // ours forbids it or the offer is recvonly. E.g. ours sendrecv against a sendonly offer gives
    // recvonly; ours recvonly against a recvonly offer gives inactive.
    const bool weSend = call.SendRecv != "recvonly" && call.SendRecv != "inactive" && offered != "sendonly";
    const bool weReceive =
        call.SendRecv != "sendonly" && call.SendRecv != "inactive" && offered != "recvonly";
    if (weSend && weReceive) return "sendrecv";
    if (weSend) return "sendonly";
    if (weReceive) return "recvonly";
    return "inactive";
}

std::string GetSdpOffer(const TSipAccountValues& account, const TSipCallValues& call,
                        std::string_view PayloadList) {
    // The mapped address goes in the origin line and, unless the offer is sendonly, in the
    // connection line.
    const std::string& ip = account.EffectiveMappedIP();
    std::string out;
    Line(out, "v=0");
    Line(out, "o=- ", Num(call.SessionID), " ", Num(call.SessionNo), " IN IP4 ", ip);
    Line(out, kSipSessionName);
    Line(out, "c=IN IP4 ", call.SendRecv == "sendonly" ? std::string_view("0.0.0.0") : std::string_view(ip));
    Line(out, "t=0 0");
    std::vector<int> payloads;
    // Splits on single spaces. A token that from_chars cannot parse, including the empty one
    // between two adjacent spaces, stays -1. E.g. "0 8 111" gives 0, 8 and 111.
    for (std::size_t start = 0; start < PayloadList.size();) {
        std::size_t end = std::min(PayloadList.find(' ', start), PayloadList.size());
        int payload = -1;
        std::from_chars(PayloadList.data() + start, PayloadList.data() + end, payload);
        payloads.push_back(payload);
        start = end + 1;
    }
    // A telephone event for each audio clock offered, counting in that clock (RFC 4733).
    std::vector<int> clocks;
    // Collects each distinct clock rate once.
    for (int payload : payloads)
        if (const int rate = CodecClockRate(payload); std::ranges::find(clocks, rate) == clocks.end())
            clocks.push_back(rate);
    // An empty payload list still offers one telephone event, at kSampleRate.
    if (clocks.empty()) clocks.push_back(kSampleRate);
    // Sorting ascending keeps the event numbers on the m line and their rtpmap lines in the same
    // order.
    std::ranges::sort(clocks);
    std::string events;
    for (int rate : clocks)
        events.append(" ").append(Num(TelephoneEventPayloadFor(rate)));
    // The event payloads follow the given list on the m line.
    Line(out, "m=audio ", Num(call.LocalRtpPort), " RTP/AVP ", PayloadList, events);
    // Dynamic numbers mean nothing without their rtpmap line.
    for (int payload : payloads) {
        // Static types below 96 get no rtpmap or fmtp lines here.
        if (payload >= 96 && !CodecRtpMap(payload).empty())
            Line(out, "a=rtpmap:", Num(payload), " ", CodecRtpMap(payload));
        if (payload >= 96 && !CodecFmtp(payload).empty())
            Line(out, "a=fmtp:", Num(payload), " ", CodecFmtp(payload));
    }
    for (int rate : clocks) {
        const std::string event = Num(TelephoneEventPayloadFor(rate));
        Line(out, "a=rtpmap:", event, " telephone-event/", Num(rate));
        Line(out, "a=fmtp:", event, " 0-15");
    }
    // The packet time is fixed at 20 ms, the direction is SendRecv as stored, and rtcp-mux is
    // always offered.
    Line(out, "a=ptime:20");
    Line(out, "a=", call.SendRecv);
    Line(out, "a=rtcp-mux");
    return out;
}

std::string GetSdpAnswer(const TSipAccountValues& account, const TSipCallValues& call) {
    const std::string& ip = account.EffectiveMappedIP();
    std::string out;
    Line(out, "v=0");
    Line(out, "o=- ", Num(call.SessionID), " ", Num(call.SessionNo), " IN IP4 ", ip);
    Line(out, kSipSessionName);
    // Unlike the offer, the connection line always carries the mapped address.
    Line(out, "c=IN IP4 ", ip);
    Line(out, "t=0 0");
    const std::string event = Num(call.TelephoneEvent);
    // The answer names only the chosen codec and one telephone event.
    Line(out, "m=audio ", Num(call.LocalRtpPort), " RTP/AVP ", Num(call.CodecPayload), " ", event);
    if (call.CodecPayload >= 96 && !call.CodecRtpMap.empty())
        Line(out, "a=rtpmap:", Num(call.CodecPayload), " ", call.CodecRtpMap);
    if (call.CodecPayload >= 96 && !call.CodecFmtp.empty())
        Line(out, "a=fmtp:", Num(call.CodecPayload), " ", call.CodecFmtp);
    Line(out, "a=rtpmap:", event, " telephone-event/", Num(call.TelephoneEventRate));
    Line(out, "a=fmtp:", event, " 0-16");
    // The direction is worked out against the offer; rtcp-mux is echoed only when the call
    // recorded it.
    Line(out, "a=", AnswerDirection(call));
    if (call.RtcpMux) Line(out, "a=rtcp-mux");
    return out;
}

std::string GetRegisterRequest(const TSipAccountValues& account) {
    std::string out;
    RegisterHead(out, account);
    RegisterCSeq(out, account);
    RegisterContact(out, account);
    Line(out, kSipUserAgent);
    Line(out, kSipAllow);
    Line(out, kSipMaxForwards);
    Line(out, "Expires: ", Num(account.Expires));
    EndWithoutBody(out);
    return out;
}

std::string GetUnRegisterRequest(const TSipAccountValues& account) {
    std::string out;
    RegisterHead(out, account);
    RegisterCSeq(out, account);
    // Contact * with Expires 0 asks the registrar to drop every binding of this address of record.
    Line(out, "Contact: *");
    Line(out, kSipAllow);
    Line(out, kSipMaxForwards);
    Line(out, "Expires: 0");
    EndWithoutBody(out);
    return out;
}

std::string GetAutRegisterRequest(TSipAccountValues& account) {
    // Built first because Register style may store a new client nonce in account.Opaque. Here
    // User-Agent comes before CSeq, unlike in the plain REGISTER.
    const std::string auth = RegisterAuth(account, TQopStyle::Register);
    std::string out;
    RegisterHead(out, account);
    Line(out, kSipUserAgent);
    RegisterCSeq(out, account);
    RegisterContact(out, account);
    Line(out, auth);
    Line(out, kSipAllow);
    Line(out, kSipMaxForwards);
    Line(out, "Expires: ", Num(account.Expires));
    EndWithoutBody(out);
    return out;
}

std::string GetAutUnRegisterRequest(TSipAccountValues& account) {
    // UnRegister style never generates a client nonce, so account.Opaque is read but left
    // unchanged.
    const std::string auth = RegisterAuth(account, TQopStyle::UnRegister);
    std::string out;
    RegisterHead(out, account);
    RegisterCSeq(out, account);
    Line(out, "Contact: *");
    Line(out, auth);
    Line(out, kSipMaxForwards);
    Line(out, "Expires: 0");
    EndWithoutBody(out);
    return out;
}

std::string GetTextMessageRequest(const TSipAccountValues& account, std::string_view PhoneNumber,
                                  std::string_view Text) {
    // Only one trailing CR LF is removed before the body is counted.
    const std::string body = WithoutTrailingCrLf(Text);
    std::string out;
    Line(out, "MESSAGE sip:", PhoneNumber, "@", account.Server, " SIP/2.0");
    // Every message gets a new branch and a new Call-ID.
    out.append(ViaLine(account, ";rport;branch=" + GenerateBranch()));
    MessageParties(out, account, PhoneNumber);
    Line(out, "Call-ID: ", GenerateCallID());
    Line(out, "CSeq: ", Num(account.LocalSeqNum), " MESSAGE");
    Line(out, "Contact: <", account.LocalURI(), ">");
    Line(out, kSipAllow);
    Line(out, kSipMaxForwards);
    Body(out, "text/plain", body);
    return out;
}

std::string GetAutTextMessageRequest(const TSipMessage& challenge, const TSipAccountValues& account,
                                     std::string_view PhoneNumber) {
    // The body is the account's stored IMText, not a parameter. The challenge's Via, Call-ID and
    // Record-Route text are reused as received.
    const std::string body = WithoutTrailingCrLf(account.IMText);
    const std::string uri = "sip:" + std::string(PhoneNumber) + "@" + account.Server;
    // A local copy, so the challenge itself is never modified.
    std::string opaque = challenge.Opaque;
    const std::string auth =
        AuthLine({RequestHeaderName(challenge.Res), "MESSAGE", uri, account.DigestUser(), account.Password,
                  challenge.Realm, challenge.Nonce, challenge.Qop, "", &opaque, TQopStyle::AsStored});
    std::string out;
    Line(out, "MESSAGE ", uri, " SIP/2.0");
    out.append(challenge.Via);
    MessageParties(out, account, PhoneNumber);
    Line(out, "Call-ID: ", challenge.CallID);
    out.append(challenge.RecordRoute);
    Line(out, "CSeq: ", Num(account.LocalSeqNum), " MESSAGE");
    Line(out, kSipAllow);
    Line(out, "Contact: <", account.LocalURI(), ">");
    Line(out, kSipMaxForwards);
    Line(out, auth);
    Body(out, "text/plain", body);
    return out;
}

std::string GetInviteRequest(const TSipAccountValues& account, const TSipCallValues& call,
                             std::string_view PayloadList) {
    const std::string sdp = GetSdpOffer(account, call, PayloadList);
    std::string out;
    InviteHead(out, account, call);
    Body(out, "application/sdp", sdp);
    return out;
}

std::string GetAutInviteRequest(const TSipAccountValues& account, TSipCallValues& call,
                                std::string_view PayloadList) {
    // The SDP is built first because it is the body passed to the digest. Generating style may
    // store a client nonce in call.Opaque, and the finished line is kept in call.AutLine.
    const std::string sdp = GetSdpOffer(account, call, PayloadList);
    call.AutLine = CallAuth(account, call, "INVITE", sdp, TQopStyle::Generating);
    std::string out;
    InviteHead(out, account, call);
    Line(out, call.AutLine);
    Body(out, "application/sdp", sdp);
    return out;
}

std::string GetInviteOkResponse(const TSipAccountValues& account, const TSipCallValues& call) {
    const std::string sdp = GetSdpAnswer(account, call);
    std::string out;
    Line(out, "SIP/2.0 200 OK");
    out.append(call.Via);
    // Our LocalTag is appended to the call's stored To, and From is echoed as stored.
    Line(out, call.ToAddr, ";tag=", call.LocalTag);
    Line(out, call.FromAddr);
    // Record-Route is written reversed, and the CSeq number is the far end's INVITE number.
    out.append(GetRecordRoutes(call));
    Line(out, "Call-ID: ", call.CallID);
    Line(out, "CSeq: ", Num(call.RemoteSeqNum), " INVITE");
    Line(out, "Contact: <", CallContact(account), ">");
    Line(out, kSipAllow);
    Body(out, "application/sdp", sdp);
    return out;
}

std::string GetInviteErrorResponse(const TSipCallValues& call, std::string_view Status) {
    std::string out;
    Line(out, "SIP/2.0 ", Status);
    out.append(call.Via);
    ErrorParties(out, call);
    out.append(GetRecordRoutes(call));
    Line(out, "Call-ID: ", call.CallID);
    Line(out, "CSeq: ", Num(call.RemoteSeqNum), " INVITE");
    EndWithoutBody(out);
    return out;
}

std::string GetRedirectResponse(const TSipAccountValues& account, const TSipCallValues& call,
                                std::string_view PhoneNumber) {
    std::string out;
    Line(out, "SIP/2.0 302 Moved Temporarily");
    out.append(call.Via);
    ErrorParties(out, call);
    out.append(GetRecordRoutes(call));
    Line(out, "Call-ID: ", call.CallID);
    Line(out, "CSeq: ", Num(call.RemoteSeqNum), " INVITE");
    // The redirect target is the number at the account's server.
    Line(out, "Contact: <sip:", PhoneNumber, "@", account.Server, ">");
    Line(out, kSipAllow);
    EndWithoutBody(out);
    return out;
}

std::string GetInviteOkAckResponse(const TSipAccountValues& account, TSipCallValues& call,
                                   const TSipMessage& message) {
    // Generating style may store a client nonce in call.Opaque. Via, From, To, Call-ID and the
    // CSeq number come from the received response, with method ACK.
    const std::string auth = CallAuth(account, call, "ACK", "", TQopStyle::Generating);
    std::string out;
    Line(out, "ACK ", AckTarget(message), " SIP/2.0");
    out.append(message.Via);
    Line(out, kSipMaxForwards);
    Line(out, message.FromAddr);
    Line(out, message.ToAddr);
    out.append(GetRoutes(call));
    Line(out, "Call-ID: ", message.CallID);
    Line(out, "Contact: <", account.LocalURI(), ">");
    Line(out, "CSeq: ", message.CSeq, " ACK");
    Line(out, auth);
    EndWithoutBody(out);
    return out;
}

std::string GetCancelRequest(const TSipAccountValues& account, const TSipCallValues& call) {
    TSipCallValues digest = call;  // a CANCEL never generates a client nonce, so nothing is stored
    const std::string auth = CallAuth(account, digest, "CANCEL", "", TQopStyle::AsStored);
    std::string out;
    Line(out, "CANCEL ", call.RemoteURI, " SIP/2.0");
    out.append(CancelVia(account, call));
    // From carries the account display name and the call's local tag; To has no tag.
    Line(out, "From: ", account.FormattedName, "<", call.LocalURI, ">;tag=", call.LocalTag);
    Line(out, "To: <", call.RemoteURI, ">");
    Line(out, "Call-ID: ", call.CallID);
    // Uses the call's LocalSeqNum, the same counter InviteHead puts on the INVITE.
    Line(out, "CSeq: ", Num(call.LocalSeqNum), " CANCEL");
    Line(out, auth);
    Line(out, kSipMaxForwards);
    EndWithoutBody(out);
    return out;
}

std::string GetByeRequest(const TSipAccountValues& account, const TSipCallValues& call) {
    std::string out;
    // RemoteTarget is used as it is, with no fallback to RemoteURI; Via reuses the call's branch.
    Line(out, "BYE ", call.RemoteTarget, " SIP/2.0");
    out.append(ViaLine(account, ";rport;branch=" + call.Branch));
    out.append(GetRoutes(call));
    Line(out, "To: <", call.RemoteURI, ">;tag=", call.RemoteTag);
    Line(out, "From: <", call.LocalURI, ">;tag=", call.LocalTag);
    Line(out, "Call-ID: ", call.CallID);
    Line(out, kSipMaxForwards);
    Line(out, "CSeq: ", Num(call.LocalSeqNum), " BYE");
    EndWithoutBody(out);
    return out;
}

std::string GetDtmfInfo(const TSipAccountValues& account, const TSipCallValues& call, char Digit) {
    // For Digit '5' the body is the two lines Signal= 5 and Duration= 160.
    std::string body = "Signal= ";
    body.push_back(Digit);
    body.append("\r\nDuration= 160\r\n");
    std::string out;
    Line(out, "INFO ", call.RemoteTarget, " SIP/2.0");
    // Each INFO gets a fresh branch, and this Via carries no rport.
    out.append(ViaLine(account, ";branch=" + GenerateBranch()));
    out.append(GetRoutes(call));
    Line(out, "From: ", account.FormattedName, "<", call.LocalURI, ">;tag=", call.LocalTag);
    Line(out, "To: <", call.RemoteURI, ">;tag=", call.RemoteTag);
    Line(out, "Call-ID: ", call.CallID);
    Line(out, "CSeq: ", Num(call.LocalSeqNum), " INFO");
    Line(out, kSipMaxForwards);
    Line(out, "Contact: <", CallContact(account), ">");
    Body(out, "application/dtmf-relay", body);
    return out;
}

std::string GetReferNotify(const TSipAccountValues& account, const TSipCallValues& call,
                           std::string_view statusLine, bool final) {
    std::string out;
    Line(out, "NOTIFY ", call.RemoteTarget, " SIP/2.0");
    out.append(ViaLine(account, ";branch=" + GenerateBranch()));
    out.append(GetRoutes(call));
    Line(out, "From: <", call.LocalURI, ">;tag=", call.LocalTag);
    Line(out, "To: <", call.RemoteURI, ">;tag=", call.RemoteTag);
    Line(out, "Call-ID: ", call.CallID);
    Line(out, "CSeq: ", Num(call.LocalSeqNum), " NOTIFY");
    Line(out, kSipMaxForwards);
    Line(out, "Contact: <", CallContact(account), ">");
    Line(out, "Event: refer");
    // When final is set the subscription ends; otherwise it stays active with a 60 second expiry.
    Line(out, "Subscription-State: ", final ? "terminated;reason=noresource" : "active;expires=60");
    // A statusLine of "200 OK" becomes the fragment "SIP/2.0 200 OK" plus CR LF.
    Body(out, "message/sipfrag;version=2.0", "SIP/2.0 " + std::string(statusLine) + "\r\n");
    return out;
}

std::string GetTransferRequest(const TSipAccountValues& account, const TSipCallValues& call,
                               std::string_view PhoneNumber) {
    std::string out;
    ReferHead(out, account, call);
    ReferDialog(out, call);
    // Refer-To is the number at the account's server, and no Authorization line is added.
    ReferTail(out, account, call, "sip:" + std::string(PhoneNumber) + "@" + account.Server);
    return out;
}

std::string GetAutTransferRequest(const TSipAccountValues& account, const TSipCallValues& call,
                                  std::string_view PhoneNumber) {
    TSipCallValues digest = call;  // a REFER never generates a client nonce, so nothing is stored
    const std::string auth = CallAuth(account, digest, "REFER", "", TQopStyle::AsStored);
    std::string out;
    ReferHead(out, account, call);
    ReferDialog(out, call);
    // The Authorization line sits between the dialog headers and the Refer-To block.
    Line(out, auth);
    ReferTail(out, account, call, "sip:" + std::string(PhoneNumber) + "@" + account.Server);
    return out;
}

std::string GetTransferCallLineRequest(const TSipAccountValues& account, const TSipCallValues& call,
                                       const TSipCallValues& held) {
    std::string out;
    ReferHead(out, account, call);
    Line(out, "From: <", call.LocalURI, ">;tag=", call.LocalTag);
    // Unlike ReferDialog, To carries a tag only when the dialog has one.
    if (call.RemoteTag.empty())
        Line(out, "To: <", call.RemoteURI, ">");
    else
        Line(out, "To: <", call.RemoteURI, ">;tag=", call.RemoteTag);
    Line(out, "Call-ID: ", call.CallID);
    // Refer-To carries the held call's dialog in an escaped Replaces parameter (%3B for ';', %3D
    // for '='). Held Call-ID abc, remote tag r1 and local tag l1 give
    // ?Replaces=abc%3Bto-tag%3Dr1%3Bfrom-tag%3Dl1.
    ReferTail(out, account, call,
              held.RemoteURI + "?Replaces=" + held.CallID + "%3Bto-tag%3D" + held.RemoteTag +
                  "%3Bfrom-tag%3D" + held.LocalTag);
    return out;
}

std::string GetStatusResponse(const TSipMessage& message, std::string_view Status) {
    std::string out;
    Line(out, "SIP/2.0 ", Status);
    out.append(message.Via);
    // To is written before From, and the request's Record-Route text is copied unchanged.
    Line(out, message.ToAddr);
    Line(out, message.FromAddr);
    out.append(message.RecordRoute);
    Line(out, "Call-ID: ", message.CallID);
    Line(out, "CSeq: ", message.CSeq, " ", message.Method);
    EndWithoutBody(out);
    return out;
}

// The same echo as GetStatusResponse, with a fixed 200 OK and From written before To.
std::string GetOkResponse(const TSipMessage& message) {
    std::string out;
    Line(out, "SIP/2.0 200 OK");
    out.append(message.Via);
    Line(out, message.FromAddr);
    Line(out, message.ToAddr);
    out.append(message.RecordRoute);
    Line(out, "Call-ID: ", message.CallID);
    Line(out, "CSeq: ", message.CSeq, " ", message.Method);
    EndWithoutBody(out);
    return out;
}

// The reply to OPTIONS advertises SDP and the allowed methods.
std::string GetOptionsOkResponse(const TSipMessage& message) {
    std::string out;
    Line(out, "SIP/2.0 200 OK");
    out.append(message.Via);
    Line(out, message.ToAddr);
    Line(out, message.FromAddr);
    out.append(message.RecordRoute);
    Line(out, "CSeq: ", message.CSeq, " ", message.Method);
    Line(out, "Accept: application/sdp");
    Line(out, kSipAllow);
    Line(out, "Call-ID: ", message.CallID);
    EndWithoutBody(out);
    return out;
}

std::string GetNotAcceptableResponse(const TSipMessage& message) {
    std::string out;
    // No Record-Route is echoed in this response.
    Line(out, "SIP/2.0 488 Not Acceptable Here");
    out.append(message.Via);
    Line(out, message.FromAddr);
    Line(out, message.ToAddr);
    Line(out, "Call-ID: ", message.CallID);
    Line(out, "CSeq: ", message.CSeq, " ", message.Method);
    EndWithoutBody(out);
    return out;
}

std::string GetRequestErrorResponse(const TSipMessage& message, std::string_view Status,
                                    std::string_view extraLines) {
    std::string out;
    Line(out, "SIP/2.0 ", Status);
    out.append(message.Via);
    Line(out, message.FromAddr);
    // A request without a To tag gets a newly generated one. extraLines must already end in CR LF,
    // since it is appended as given.
    if (message.ToTag.empty())
        Line(out, message.ToAddr, ";tag=", GenerateTag());
    else
        Line(out, message.ToAddr);
    Line(out, "Call-ID: ", message.CallID);
    Line(out, "CSeq: ", message.CSeq, " ", message.Method);
    out.append(extraLines);
    EndWithoutBody(out);
    return out;
}

std::string GetAckResponse(const TSipMessage& message, std::string_view routes) {
    std::string out;
    // Builds an ACK from a received response. The routes text is inserted as given after Via, and
    // the CSeq number is reused with method ACK.
    Line(out, "ACK ", AckTarget(message), " SIP/2.0");
    out.append(message.Via);
    out.append(routes);
    Line(out, kSipMaxForwards);
    Line(out, message.FromAddr);
    Line(out, message.ToAddr);
    Line(out, "Call-ID: ", message.CallID);
    Line(out, "CSeq: ", message.CSeq, " ACK");
    EndWithoutBody(out);
    return out;
}

}  // namespace vela::voice
