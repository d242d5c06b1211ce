// The phone's outgoing SIP vocabulary: every request and response as whole message text, with SDP.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "client/voice/SipMessage.h"

namespace vela::voice {

// Fixed lines shared by several messages (without CR LF).
inline constexpr std::string_view kSipAllow =
    "Allow: INVITE, ACK, CANCEL, OPTIONS, BYE, REFER, NOTIFY, INFO, MESSAGE";
inline constexpr std::string_view kSipUserAgent = "User-Agent: Lyra SP2.0 v2.0";
inline constexpr std::string_view kSipMaxForwards = "Max-Forwards: 70";
inline constexpr std::string_view kSipContentLength0 = "Content-Length: 0";
inline constexpr std::string_view kSipSessionName = "s=Corvid SIP component";

// What the builders read from an account (the engine fills it from its account object).
// Builders that generate a client nonce write it back into Opaque.
struct TSipAccountValues {
    std::string Server;  // registrar host, without port
    std::string User;
    std::string SIPLogin;  // digest user name; User when not set
    std::string Password;
    std::string FormattedName;  // "\"Name\" " or empty
    std::string Tag;            // From tag of REGISTER
    std::string Branch;
    std::string CallID;  // Call-ID of REGISTER
    int LocalSeqNum = 1;
    std::string LocalIP;
    int LocalPort = 0;
    std::string MappedLocalIP;  // STUN-mapped address; LocalIP is used while it is empty
    int Expires = 3600;
    // The stored digest challenge.
    std::string Res, Realm, Nonce, Opaque, Qop;
    std::string IMText;  // text of a pending instant message

    const std::string& EffectiveMappedIP() const { return MappedLocalIP.empty() ? LocalIP : MappedLocalIP; }
    const std::string& DigestUser() const { return SIPLogin.empty() ? User : SIPLogin; }
    // sip:{User}@{MappedLocalIP}:{LocalPort}
    std::string LocalURI() const;
};

// What the builders read from a call (the engine fills it from its call object).
// Builders that generate a client nonce write it back into Opaque; authenticated INVITE stores AutLine.
struct TSipCallValues {
    std::string RemoteURI;
    std::string RemoteTarget;  // the peer's Contact URI
    std::string RemoteUser;
    std::string RemoteTag;
    std::string LocalURI;
    std::string LocalTag;
    std::string CallID;
    std::string Branch;
    std::string Via;       // stored Via lines, verbatim, each ending CR LF
    std::string FromAddr;  // stored header lines, without CR LF
    std::string ToAddr;
    int LocalSeqNum = 0;
    int RemoteSeqNum = 0;
    std::string SendRecv = "sendrecv";  // "sendrecv", or "sendonly" while held
    int SessionID = 0;
    int SessionNo = 0;
    int LocalRtpPort = 0;
    int CodecPayload = 0;     // payload number of the chosen audio codec, as the far end numbers it
    std::string CodecRtpMap;  // its encoding name and clock rate ("speex/8000")
    std::string CodecFmtp;    // its a=fmtp parameters, when it has any
    // Route set as the call keeps it: the Record-Route entries in reverse order of appearance.
    std::vector<std::string> RouteSet;
    // We placed the call: our Route lines walk the Record-Route entries backwards (RFC 3261 12.1.2).
    bool Caller = false;
    // The far end's telephone-event payload number with its clock rate, and the direction of its
    // latest offer.
    int TelephoneEvent = 101;
    int TelephoneEventRate = 8000;
    std::string OfferDirection;
    bool RtcpMux = false;  // the far end's offer had a=rtcp-mux: our answer accepts it
    // The call's own digest challenge, and the last Authorization line sent.
    std::string AutResult, Realm, Nonce, Opaque, Qop, AutLine;
};

// Route set rendering, one line per entry, each ending CR LF. Record-Route lines (echoed in our responses)
// are in the order the entries arrived; Route lines of our requests are in that order for the callee and
// reversed for the caller.
std::string GetRoutes(const TSipCallValues& call);        // "Route: {entry}"
std::string GetRecordRoutes(const TSipCallValues& call);  // "Record-Route: {entry}"
// The Route entries of our in-dialog requests in the order they are written (the first is the next hop).
std::vector<std::string> RouteOrder(const TSipCallValues& call);
// The direction our SDP answer states: what the far end's offer allows, narrowed by our own hold.
std::string AnswerDirection(const TSipCallValues& call);

// SDP offer (INVITE; c= is 0.0.0.0 while sendonly) and answer (200 OK), each line ending CR LF. The offer
// always ends with a=rtcp-mux (RFC 5761); the answer does when the far end's offer had it.
std::string GetSdpOffer(const TSipAccountValues& account, const TSipCallValues& call,
                        std::string_view PayloadList);
std::string GetSdpAnswer(const TSipAccountValues& account, const TSipCallValues& call);

// Registration.
std::string GetRegisterRequest(const TSipAccountValues& account);
std::string GetUnRegisterRequest(const TSipAccountValues& account);
std::string GetAutRegisterRequest(TSipAccountValues& account);
std::string GetAutUnRegisterRequest(TSipAccountValues& account);

// Instant messages.
std::string GetTextMessageRequest(const TSipAccountValues& account, std::string_view PhoneNumber,
                                  std::string_view Text);
std::string GetAutTextMessageRequest(const TSipMessage& challenge, const TSipAccountValues& account,
                                     std::string_view PhoneNumber);

// Calls. PayloadList is the engine's codec list as decimal numbers joined by single spaces.
std::string GetInviteRequest(const TSipAccountValues& account, const TSipCallValues& call,
                             std::string_view PayloadList);
std::string GetAutInviteRequest(const TSipAccountValues& account, TSipCallValues& call,
                                std::string_view PayloadList);
std::string GetInviteOkResponse(const TSipAccountValues& account, const TSipCallValues& call);
std::string GetInviteErrorResponse(const TSipCallValues& call, std::string_view Status);
std::string GetRedirectResponse(const TSipAccountValues& account, const TSipCallValues& call,
                                std::string_view PhoneNumber);
std::string GetInviteOkAckResponse(const TSipAccountValues& account, TSipCallValues& call,
                                   const TSipMessage& message);
std::string GetCancelRequest(const TSipAccountValues& account, const TSipCallValues& call);
std::string GetByeRequest(const TSipAccountValues& account, const TSipCallValues& call);
std::string GetDtmfInfo(const TSipAccountValues& account, const TSipCallValues& call, char Digit);
// The progress of a transfer we were asked for, to the one who asked: an in-dialog NOTIFY of the refer
// event with the new call's status line as message/sipfrag; a final status ends the subscription.
std::string GetReferNotify(const TSipAccountValues& account, const TSipCallValues& call,
                           std::string_view statusLine, bool final);
std::string GetTransferRequest(const TSipAccountValues& account, const TSipCallValues& call,
                               std::string_view PhoneNumber);
std::string GetAutTransferRequest(const TSipAccountValues& account, const TSipCallValues& call,
                                  std::string_view PhoneNumber);
std::string GetTransferCallLineRequest(const TSipAccountValues& account, const TSipCallValues& call,
                                       const TSipCallValues& held);

// Responses to a received message.
std::string GetStatusResponse(const TSipMessage& message, std::string_view Status);
std::string GetOkResponse(const TSipMessage& message);
std::string GetOptionsOkResponse(const TSipMessage& message);
std::string GetNotAcceptableResponse(const TSipMessage& message);
// A final error to a request we do not serve ("501 Not Implemented", "405 Method Not Allowed" ...): our
// To tag is added when the request had none; extraLines (each ending CR LF) go before Content-Length.
std::string GetRequestErrorResponse(const TSipMessage& message, std::string_view Status,
                                    std::string_view extraLines = {});
// The ACK of a final failure; routes (Route lines, each ending CR LF) are those of the INVITE it answers.
std::string GetAckResponse(const TSipMessage& message, std::string_view routes = {});

}  // namespace vela::voice
