// The SIP builders: each message compared byte for byte with its template for pinned inputs, the
// digest lines, and build -> parse round trips.
#include <gtest/gtest.h>

#include <string>

#include "client/voice/SipBuilders.h"
#include "client/voice/SipDigest.h"
#include "client/voice/SipIds.h"
#include "client/voice/SipMessage.h"
#include "sipmsg_test_util.h"

using namespace vela::voice;
using sipmsg_test::Lines;

namespace {

// Allow line that most builders emit unchanged. The unregistrations, CANCEL, BYE, REFER, INFO and
// the error and redirect-free responses leave it out, so a change to the method list needs editing
// only here.
const std::string kAllow = "Allow: INVITE, ACK, CANCEL, OPTIONS, BYE, REFER, NOTIFY, INFO, MESSAGE";
// The peer's Via as it arrived. The call stores it with a trailing CR LF (see Call), and responses
// of the call and CANCEL paste it back verbatim.
const std::string kCallVia = "Via: SIP/2.0/UDP 198.51.100.9:5062;branch=z9hG4bKpeer1;rport=5062";

// Pinned account used by every REGISTER and MESSAGE expectation. Server becomes the request URI,
// User the From/To user, and SIPLogin the digest username. LocalIP and LocalPort go on Via, while
// MappedLocalIP and LocalPort go on Contact. Opaque stays empty, which matters for the cnonce
// cases below.
TSipAccountValues Account() {
    TSipAccountValues a;
    a.Server = "pbx.example";
    a.User = "1001";
    a.SIPLogin = "a1001";
    a.Password = "secret";
    a.Tag = "4F2A9C1B0";
    a.Branch = "z9hG4bK3C1D2E4F5A";
    a.CallID = "0123456789ABCDEF0123456789ABCDEF";
    a.LocalSeqNum = 7;
    a.LocalIP = "192.168.1.20";
    a.LocalPort = 5075;
    a.MappedLocalIP = "203.0.113.7";
    // Appears twice in REGISTER: as ;expires=3000 on Contact and as the Expires header.
    a.Expires = 3000;
    // "401" makes the auth builders write "Authorization:"; the tests switch it to "407" to get
    // "Proxy-Authorization:".
    a.Res = "401";
    a.Realm = "pbx";
    a.Nonce = "n0nce";
    return a;
}

// Pinned dialog values. RemoteURI is the request URI of the first INVITE and of CANCEL, and is the
// digest uri in CallAuth. RemoteTarget is the request URI of BYE, REFER, INFO, re-INVITE and the
// 2xx ACK. RemoteSeqNum 31 numbers the responses, and LocalSeqNum 12 numbers the requests.
TSipCallValues Call() {
    TSipCallValues c;
    c.RemoteURI = "sip:2002@pbx.example";
    c.RemoteTarget = "sip:2002@198.51.100.9:5062";
    c.RemoteUser = "2002";
    c.RemoteTag = "77aa";
    c.LocalURI = "sip:1001@pbx.example";
    c.LocalTag = "A1B2C3D4E";
    c.CallID = "FEDCBA9876543210FEDCBA9876543210";
    c.Branch = "z9hG4bK0011223344";
    // Kept with its CR LF because builders insert it as a finished header line; kCallVia alone has
    // none.
    c.Via = kCallVia + "\r\n";
    c.FromAddr = "From: <sip:2002@pbx.example>;tag=77aa";
    c.ToAddr = "To: <sip:1001@pbx.example>";
    c.LocalSeqNum = 12;
    c.RemoteSeqNum = 31;
    c.SessionID = 4321;
    c.LocalRtpPort = 22010;
    c.CodecPayload = 8;
    // The callee's requests (Caller false) emit Route lines from the end of this vector, giving p1
    // then p2. A caller emits p2 then p1, and responses write Record-Route p1, p2 either way.
    c.RouteSet = {"<sip:p2.example;lr>", "<sip:p1.example;lr>"};  // kept in reverse
    c.AutResult = "407";
    c.Realm = "pbx";
    c.Nonce = "n0nce";
    c.Opaque = "0paque";
    // auth-int makes the INVITE digest depend on the SDP body, so any change to the offer text
    // changes the pinned INVITE response hash.
    c.Qop = "auth-int";
    return c;
}

std::string Offer(int sessionNo, std::string_view address, std::string_view mode) {
    return Lines({"v=0", "o=- 4321 " + std::to_string(sessionNo) + " IN IP4 203.0.113.7",
                  "s=Corvid SIP component", "c=IN IP4 " + std::string(address), "t=0 0",
                  "m=audio 22010 RTP/AVP 0 8 3 101", "a=rtpmap:101 telephone-event/8000", "a=fmtp:101 0-15",
                  "a=ptime:20", "a=" + std::string(mode), "a=rtcp-mux"});
}

// Answer for Call(): only CodecPayload 8 plus 101 on m=, fmtp 0-16 where the offer has 0-15, and
// no rtcp-mux line. Summing each line plus CR LF gives 182 bytes, the Content-Length pinned in the
// 200 OK.
const std::string kAnswer = Lines({"v=0", "o=- 4321 0 IN IP4 203.0.113.7", "s=Corvid SIP component",
                                   "c=IN IP4 203.0.113.7", "t=0 0", "m=audio 22010 RTP/AVP 8 101",
                                   "a=rtpmap:101 telephone-event/8000", "a=fmtp:101 0-16", "a=sendrecv"});

// Expected digest line for requests of the call. It is Proxy-Authorization because AutResult is
// "407". The uri is RemoteURI even for requests sent to RemoteTarget, qop is quoted, and both
// cnonce and opaque carry c.Opaque. Only the response hash varies, since it covers the method, so
// each method pins its own value.
std::string CallAuth(std::string_view response) {
    return "Proxy-Authorization: Digest "
           "username=\"a1001\",realm=\"pbx\",nonce=\"n0nce\",uri=\"sip:2002@pbx.example\","
           "response=\"" +
           std::string(response) +
           "\",qop=\"auth-int\",cnonce=\"0paque\",nc=00000001,opaque=\"0paque\",algorithm=MD5";
}

// Pins the four REGISTER builders byte for byte. Unregistration drops User-Agent, sends Contact *
// and Expires 0. The authenticated form moves User-Agent above CSeq.
TEST(SipBuilders, RegisterFamily) {
    TSipAccountValues a = Account();
    EXPECT_EQ(
        GetRegisterRequest(a),
        Lines({"REGISTER sip:pbx.example SIP/2.0",
               "Via: SIP/2.0/UDP 192.168.1.20:5075;rport;branch=z9hG4bK3C1D2E4F5A",
               "From: <sip:1001@pbx.example>;tag=4F2A9C1B0", "To: <sip:1001@pbx.example>",
               "Call-ID: 0123456789ABCDEF0123456789ABCDEF", "CSeq: 7 REGISTER",
               "Contact: <sip:1001@203.0.113.7:5075>;expires=3000;q=0.90", "User-Agent: Lyra SP2.0 v2.0",
               kAllow, "Max-Forwards: 70", "Expires: 3000", "Content-Length: 0", ""}));
    // Same Via branch, tag, Call-ID and CSeq 7 as the registration; only Contact, Expires and the
    // missing User-Agent and Allow differ.
    EXPECT_EQ(GetUnRegisterRequest(a),
              Lines({"REGISTER sip:pbx.example SIP/2.0",
                     "Via: SIP/2.0/UDP 192.168.1.20:5075;rport;branch=z9hG4bK3C1D2E4F5A",
                     "From: <sip:1001@pbx.example>;tag=4F2A9C1B0", "To: <sip:1001@pbx.example>",
                     "Call-ID: 0123456789ABCDEF0123456789ABCDEF", "CSeq: 7 REGISTER", "Contact: *", kAllow,
                     "Max-Forwards: 70", "Expires: 0", "Content-Length: 0", ""}));
    // 401 without qop: Authorization, md(HA1:nonce:HA2), an empty opaque.
    EXPECT_EQ(
        GetAutRegisterRequest(a),
        Lines(
            {"REGISTER sip:pbx.example SIP/2.0",
             "Via: SIP/2.0/UDP 192.168.1.20:5075;rport;branch=z9hG4bK3C1D2E4F5A",
             "From: <sip:1001@pbx.example>;tag=4F2A9C1B0", "To: <sip:1001@pbx.example>",
             "Call-ID: 0123456789ABCDEF0123456789ABCDEF", "User-Agent: Lyra SP2.0 v2.0", "CSeq: 7 REGISTER",
             "Contact: <sip:1001@203.0.113.7:5075>;expires=3000;q=0.90",
             "Authorization: Digest username=\"a1001\",realm=\"pbx\",nonce=\"n0nce\",uri=\"sip:pbx.example\","
             "response=\"a22fe6ff5af23287a37c5038b14b7956\",opaque=\"\",algorithm=MD5",
             kAllow, "Max-Forwards: 70", "Expires: 3000", "Content-Length: 0", ""}));
    // With qop empty the builder leaves Opaque untouched. Contrast the qop case below, where an
    // empty Opaque gets a generated value stored back into the account.
    EXPECT_EQ(a.Opaque, "");
    // 407 with qop auth and an opaque: Proxy-Authorization, the qop unquoted for REGISTER.
    a.Res = "407";
    // With qop set and Opaque already non-empty, no value is generated: "0p" is used as both
    // cnonce and opaque.
    a.Qop = "auth";
    a.Opaque = "0p";
    const std::string registerAuth =
        "Proxy-Authorization: Digest "
        "username=\"a1001\",realm=\"pbx\",nonce=\"n0nce\",uri=\"sip:pbx.example\","
        "response=\"9825cfb9c08acbae598d5b6c3446204a\",qop=auth,cnonce=\"0p\",nc=00000001,opaque=\"0p\","
        "algorithm=MD5";
    // Framing by CR LF on both sides proves the digest is a whole line sitting directly before
    // Allow, and that REGISTER writes qop=auth unquoted.
    EXPECT_NE(GetAutRegisterRequest(a).find("\r\n" + registerAuth + "\r\n" + kAllow + "\r\n"),
              std::string::npos);
    // The unregistration quotes it, and has no Allow line.
    a.Res = "401";
    EXPECT_EQ(
        GetAutUnRegisterRequest(a),
        Lines(
            {"REGISTER sip:pbx.example SIP/2.0",
             "Via: SIP/2.0/UDP 192.168.1.20:5075;rport;branch=z9hG4bK3C1D2E4F5A",
             "From: <sip:1001@pbx.example>;tag=4F2A9C1B0", "To: <sip:1001@pbx.example>",
             "Call-ID: 0123456789ABCDEF0123456789ABCDEF", "CSeq: 7 REGISTER", "Contact: *",
             "Authorization: Digest username=\"a1001\",realm=\"pbx\",nonce=\"n0nce\",uri=\"sip:pbx.example\","
             "response=\"9825cfb9c08acbae598d5b6c3446204a\",qop=\"auth\",cnonce=\"0p\",nc=00000001,"
             "opaque=\"0p\",algorithm=MD5",
             "Max-Forwards: 70", "Expires: 0", "Content-Length: 0", ""}));
}

// Seeding twice to 11 lets GenerateCNonce predict the value the builder will draw. The builder
// must draw exactly one id before the cnonce for this to hold.
TEST(SipBuilders, RegisterGeneratesClientNonceWhenChallengeHasNoOpaque) {
    TSipAccountValues a = Account();
    a.Qop = "auth";
    SeedSipIds(11);
    const std::string expectedCNonce = GenerateCNonce();
    SeedSipIds(11);
    const std::string text = GetAutRegisterRequest(a);
    // The generated value goes into a.Opaque, so a later retry reuses it instead of drawing again.
    EXPECT_EQ(a.Opaque, expectedCNonce);  // stored in the account
    // Recomputes the digest through AutResponse with the stored value as cnonce. This checks the
    // wiring of arguments, not the hash algorithm itself.
    const std::string response =
        AutResponse("REGISTER", "", "pbx.example", "a1001", "pbx", "secret", "auth", "n0nce", a.Opaque, "");
    // On the attempt that generates the value, the field order is cnonce, nc, qop, with no opaque
    // field. The retry below uses qop, cnonce, nc, opaque, so the two attempts differ in layout.
    EXPECT_NE(text.find("uri=\"sip:pbx.example\",response=\"" + response + "\",cnonce=\"" + a.Opaque +
                        "\",nc=00000001,qop=auth,algorithm=MD5\r\n"),
              std::string::npos)
        << text;
    // The next attempt reuses the stored value as cnonce and opaque.
    const std::string again = GetAutRegisterRequest(a);
    EXPECT_NE(again.find(",qop=auth,cnonce=\"" + a.Opaque + "\",nc=00000001,opaque=\"" + a.Opaque + "\""),
              std::string::npos);
    // Restores random ids so later tests do not inherit the fixed seed.
    ReseedSipIdsRandomly();
}

// Without qop, a server opaque is echoed for both REGISTER and INVITE. An INVITE with an empty
// opaque omits the field entirely, whereas REGISTER writes opaque="".
TEST(SipBuilders, RegisterEchoesServerOpaqueWithoutQop) {
    TSipAccountValues a = Account();
    a.Opaque = "srv-opaque";
    EXPECT_NE(GetAutRegisterRequest(a).find(",opaque=\"srv-opaque\",algorithm=MD5\r\n"), std::string::npos);
    TSipCallValues c = Call();
    c.Qop = "";
    c.Opaque = "srv-opaque";
    EXPECT_NE(GetAutInviteRequest(a, c, "0").find("\",opaque=\"srv-opaque\",algorithm=MD5\r\n"),
              std::string::npos);
    c.Opaque = "";
    EXPECT_NE(GetAutInviteRequest(a, c, "0").find("\",algorithm=MD5\r\n"), std::string::npos);
}

TEST(SipBuilders, Invite) {
    const TSipAccountValues a = Account();
    TSipCallValues c = Call();
    // With no remote tag, the builder addresses RemoteURI, writes To without a tag and emits no
    // Route lines, as the expected head shows.
    c.RemoteTag.clear();  // a first INVITE
    const std::string offer = Offer(0, "203.0.113.7", "sendrecv");
    // Guards the "Content-Length: 210" written into the tail, so an edit to Offer fails here
    // first.
    ASSERT_EQ(offer.size(), 210u);
    // The header order is From, To, Via, CSeq; Contact uses the mapped address, not LocalIP.
    const std::vector<std::string_view> head = {
        "INVITE sip:2002@pbx.example SIP/2.0",
        "From: <sip:1001@pbx.example>;tag=A1B2C3D4E",
        "To: <sip:2002@pbx.example>",
        "Via: SIP/2.0/UDP 192.168.1.20:5075;rport;branch=z9hG4bK0011223344",
        "CSeq: 12 INVITE",
        "Call-ID: FEDCBA9876543210FEDCBA9876543210",
        kAllow,
        "Contact: <sip:1001@203.0.113.7:5075>",
        "Max-Forwards: 70"};
    std::string expected;
    for (std::string_view line : head)
        expected.append(line).append("\r\n");
    const std::string tail = Lines({"Content-Type: application/sdp", "Content-Length: 210", ""}) + offer;
    EXPECT_EQ(GetInviteRequest(a, c, "0 8 3"), expected + tail);
    // Parsing the built INVITE sets RtcpMux because the offer carries a=rtcp-mux.
    EXPECT_TRUE(TSipMessage(expected + tail).RtcpMux);

    // The authenticated INVITE adds the digest over the SDP (auth-int) and keeps the line in the call
    // (the figure worked out apart from the code, with Python's hashlib over the offer above).
    const std::string auth = CallAuth("ad6896f8f2cb6ecaf0543da0fc8b9b77");
    // The digest line is inserted after Max-Forwards and before Content-Type; everything else
    // matches the plain INVITE.
    EXPECT_EQ(GetAutInviteRequest(a, c, "0 8 3"), expected + auth + "\r\n" + tail);
    EXPECT_EQ(c.AutLine, auth);
}

// The remote tag from Call() makes this an in-dialog re-INVITE. SendRecv "sendonly" puts the offer
// on hold, and SessionNo 1 becomes the o= version.
TEST(SipBuilders, ReInviteOnHold) {
    const TSipAccountValues a = Account();
    TSipCallValues c = Call();
    c.SendRecv = "sendonly";
    c.SessionNo = 1;
    const std::string text = GetInviteRequest(a, c, "0 8 3");
    // Inside the dialog: to the remote target along the route set, with the remote tag in To. The held
    // offer names 0.0.0.0 on c= but keeps the address on o=.
    EXPECT_EQ(text.rfind("INVITE sip:2002@198.51.100.9:5062 SIP/2.0\r\n", 0), 0u);
    // Route lines sit directly after Via and before CSeq, in callee order p1 then p2.
    EXPECT_NE(text.find(";rport;branch=z9hG4bK0011223344\r\nRoute: <sip:p1.example;lr>\r\n"
                        "Route: <sip:p2.example;lr>\r\nCSeq: "),
              std::string::npos);
    EXPECT_NE(text.find("\r\nTo: <sip:2002@pbx.example>;tag=77aa\r\n"), std::string::npos);
    const std::string hold = Offer(1, "0.0.0.0", "sendonly");
    // Compares the body as the suffix of the message, so the header layout does not affect this
    // check.
    EXPECT_EQ(text.substr(text.size() - hold.size()), hold);
    EXPECT_NE(text.find("Content-Length: 206\r\n\r\n"), std::string::npos);
}

// With qop auth and an empty opaque, the INVITE builder generates a 32-character value into
// c.Opaque. It quotes qop (unlike REGISTER) and, with AutResult 401, writes "Authorization".
TEST(SipBuilders, AuthenticatedInviteGeneratesQuotedClientNonce) {
    const TSipAccountValues a = Account();
    TSipCallValues c = Call();
    c.Qop = "auth";
    c.Opaque.clear();
    c.AutResult = "401";
    const std::string text = GetAutInviteRequest(a, c, "0");
    ASSERT_EQ(c.Opaque.size(), 32u);
    EXPECT_EQ(c.AutLine.rfind("Authorization: Digest username=\"a1001\"", 0), 0u);
    EXPECT_NE(c.AutLine.find(",cnonce=\"" + c.Opaque + "\",nc=00000001,qop=\"auth\",algorithm=MD5"),
              std::string::npos);
    // The digest is taken over the URI written into the line.
    c.RemoteURI = "sip:2002@other.example;user=phone";
    // The comma operator runs the builder for its side effect on c, then copies c.AutLine. This
    // second call reuses the c.Opaque generated by the first.
    const std::string uriLine = (GetAutInviteRequest(a, c, "0"), c.AutLine);
    // The expected hash takes the user=phone URI, proving the digest covers the same URI string
    // written into uri=.
    const std::string response = AutResponseForUri("INVITE", "sip:2002@other.example;user=phone", "a1001",
                                                   "pbx", "secret", "auth", "n0nce", c.Opaque, "");
    EXPECT_NE(uriLine.find("uri=\"sip:2002@other.example;user=phone\",response=\"" + response + "\""),
              std::string::npos);
    (void)text;
}

// Responses inside the call: To carries LocalTag, and From is the stored peer header verbatim.
// Record-Route lists p1 then p2 and CSeq uses RemoteSeqNum 31. The 200 OK carries kAnswer, hence
// Content-Length 182.
TEST(SipBuilders, ResponsesOfTheCall) {
    const TSipAccountValues a = Account();
    const TSipCallValues c = Call();
    EXPECT_EQ(GetInviteOkResponse(a, c),
              Lines({"SIP/2.0 200 OK", kCallVia, "To: <sip:1001@pbx.example>;tag=A1B2C3D4E",
                     "From: <sip:2002@pbx.example>;tag=77aa", "Record-Route: <sip:p1.example;lr>",
                     "Record-Route: <sip:p2.example;lr>", "Call-ID: FEDCBA9876543210FEDCBA9876543210",
                     "CSeq: 31 INVITE", "Contact: <sip:1001@203.0.113.7:5075>", kAllow,
                     "Content-Type: application/sdp", "Content-Length: 182", ""}) +
                  kAnswer);
    // The error response keeps the dialog headers but has no Contact, Allow or body.
    EXPECT_EQ(GetInviteErrorResponse(c, "486 Busy here"),
              Lines({"SIP/2.0 486 Busy here", kCallVia, "To: <sip:1001@pbx.example>;tag=A1B2C3D4E",
                     "From: <sip:2002@pbx.example>;tag=77aa", "Record-Route: <sip:p1.example;lr>",
                     "Record-Route: <sip:p2.example;lr>", "Call-ID: FEDCBA9876543210FEDCBA9876543210",
                     "CSeq: 31 INVITE", "Content-Length: 0", ""}));
    // The 302 Contact is the given user at the account's Server.
    EXPECT_EQ(GetRedirectResponse(a, c, "2003"),
              Lines({"SIP/2.0 302 Moved Temporarily", kCallVia, "To: <sip:1001@pbx.example>;tag=A1B2C3D4E",
                     "From: <sip:2002@pbx.example>;tag=77aa", "Record-Route: <sip:p1.example;lr>",
                     "Record-Route: <sip:p2.example;lr>", "Call-ID: FEDCBA9876543210FEDCBA9876543210",
                     "CSeq: 31 INVITE", "Contact: <sip:2003@pbx.example>", kAllow, "Content-Length: 0", ""}));
}

// CANCEL reuses the stored peer Via and addresses RemoteURI with no To tag. It carries a digest
// with its own hash because the method is hashed.
TEST(SipBuilders, InDialogRequests) {
    const TSipAccountValues a = Account();
    TSipCallValues c = Call();
    EXPECT_EQ(
        GetCancelRequest(a, c),
        Lines({"CANCEL sip:2002@pbx.example SIP/2.0", kCallVia, "From: <sip:1001@pbx.example>;tag=A1B2C3D4E",
               "To: <sip:2002@pbx.example>", "Call-ID: FEDCBA9876543210FEDCBA9876543210", "CSeq: 12 CANCEL",
               CallAuth("2b5a74eee83c499ab8137483f24b1114"), "Max-Forwards: 70", "Content-Length: 0", ""}));
    // BYE builds its own Via with the call branch, goes to RemoteTarget with Route lines and the
    // remote tag, and carries no digest line.
    EXPECT_EQ(GetByeRequest(a, c),
              Lines({"BYE sip:2002@198.51.100.9:5062 SIP/2.0",
                     "Via: SIP/2.0/UDP 192.168.1.20:5075;rport;branch=z9hG4bK0011223344",
                     "Route: <sip:p1.example;lr>", "Route: <sip:p2.example;lr>",
                     "To: <sip:2002@pbx.example>;tag=77aa", "From: <sip:1001@pbx.example>;tag=A1B2C3D4E",
                     "Call-ID: FEDCBA9876543210FEDCBA9876543210", "Max-Forwards: 70", "CSeq: 12 BYE",
                     "Content-Length: 0", ""}));
    // REFER: a transaction of its own (fresh branch) to the remote target, along the route set.
    SeedSipIds(9);
    // REFER draws a new branch; reseeding to 9 before each builder makes both REFERs draw this
    // same value.
    const std::string referBranch = GenerateBranch();
    // REFER writes branch before rport, the reverse of the INVITE and BYE Via.
    const std::string referVia = "Via: SIP/2.0/UDP 192.168.1.20:5075;branch=" + referBranch + ";rport";
    SeedSipIds(9);
    EXPECT_EQ(
        GetTransferRequest(a, c, "2003"),
        Lines({"REFER sip:2002@198.51.100.9:5062 SIP/2.0", referVia, "Route: <sip:p1.example;lr>",
               "Route: <sip:p2.example;lr>", "Max-Forwards: 70", "From: <sip:1001@pbx.example>;tag=A1B2C3D4E",
               "To: <sip:2002@pbx.example>;tag=77aa", "Call-ID: FEDCBA9876543210FEDCBA9876543210",
               "Refer-To: <sip:2003@pbx.example>", "Referred-By: <sip:1001@pbx.example>",
               "Contact: <sip:1001@203.0.113.7:5075>", "CSeq: 12 REFER", "Content-Length: 0", ""}));
    // Reseeded so the authenticated REFER draws the same branch as the plain one.
    SeedSipIds(9);
    EXPECT_EQ(
        GetAutTransferRequest(a, c, "2003"),
        Lines({"REFER sip:2002@198.51.100.9:5062 SIP/2.0", referVia, "Route: <sip:p1.example;lr>",
               "Route: <sip:p2.example;lr>", "Max-Forwards: 70", "From: <sip:1001@pbx.example>;tag=A1B2C3D4E",
               "To: <sip:2002@pbx.example>;tag=77aa", "Call-ID: FEDCBA9876543210FEDCBA9876543210",
               CallAuth("e2bb67c984c1619565c12ed7b7d023db"), "Refer-To: <sip:2003@pbx.example>",
               "Referred-By: <sip:1001@pbx.example>", "Contact: <sip:1001@203.0.113.7:5075>",
               "CSeq: 12 REFER", "Content-Length: 0", ""}));
    // The caller's Route lines walk the Record-Route entries backwards.
    TSipCallValues caller = c;
    caller.Caller = true;
    EXPECT_NE(GetByeRequest(a, caller).find("Route: <sip:p2.example;lr>\r\nRoute: <sip:p1.example;lr>\r\n"),
              std::string::npos);
    // The caller's responses still write Record-Route p1 then p2, so the reversal applies only to
    // Route lines of requests.
    EXPECT_NE(GetInviteOkResponse(a, caller).find(
                  "Record-Route: <sip:p1.example;lr>\r\nRecord-Route: <sip:p2.example;lr>\r\n"),
              std::string::npos)
        << "responses echo the entries as they arrived";
    // Without stored Via lines CANCEL builds its own; a REFER without a remote target goes to the
    // remote URI.
    c.Via.clear();
    // With RemoteTarget empty, REFER falls back to RemoteURI, but BYE does not (checked after the
    // REFERs).
    c.RemoteTarget.clear();
    // CANCEL's own Via uses the call branch, with branch before rport.
    const std::string builtVia = "Via: SIP/2.0/UDP 192.168.1.20:5075;branch=z9hG4bK0011223344;rport\r\n";
    EXPECT_NE(GetCancelRequest(a, c).find("SIP/2.0\r\n" + builtVia + "From: "), std::string::npos);
    EXPECT_EQ(GetTransferRequest(a, c, "2003").rfind("REFER sip:2002@pbx.example SIP/2.0\r\n", 0), 0u);
    EXPECT_EQ(GetAutTransferRequest(a, c, "2003").rfind("REFER sip:2002@pbx.example SIP/2.0\r\n", 0), 0u);
    // A BYE to a peer that sent no Contact has an empty request-URI.
    EXPECT_EQ(GetByeRequest(a, c).rfind("BYE  SIP/2.0\r\n", 0), 0u);
}

// Seed 5 is reset before each builder so INFO and the Replaces REFER draw the same branch.
TEST(SipBuilders, RequestsWithFreshBranch) {
    const TSipAccountValues a = Account();
    const TSipCallValues c = Call();
    SeedSipIds(5);
    const std::string branch = GenerateBranch();
    SeedSipIds(5);
    // The INFO Via has no rport. Its body is "Signal= 5" plus CR LF (11 bytes) and "Duration= 160"
    // plus CR LF (15 bytes), hence Content-Length 26.
    EXPECT_EQ(GetDtmfInfo(a, c, '5'),
              Lines({"INFO sip:2002@198.51.100.9:5062 SIP/2.0",
                     "Via: SIP/2.0/UDP 192.168.1.20:5075;branch=" + branch, "Route: <sip:p1.example;lr>",
                     "Route: <sip:p2.example;lr>", "From: <sip:1001@pbx.example>;tag=A1B2C3D4E",
                     "To: <sip:2002@pbx.example>;tag=77aa", "Call-ID: FEDCBA9876543210FEDCBA9876543210",
                     "CSeq: 12 INFO", "Max-Forwards: 70", "Contact: <sip:1001@203.0.113.7:5075>",
                     "Content-Type: application/dtmf-relay", "Content-Length: 26", "", "Signal= 5",
                     "Duration= 160"}));

    // Only the fields the Replaces parameter reads are set.
    TSipCallValues held;
    held.RemoteURI = "sip:2004@pbx.example";
    held.CallID = "HELD0001";
    held.RemoteTag = "h-rt";
    held.LocalTag = "h-lt";
    SeedSipIds(5);
    // Refer-To packs the held CallID, its RemoteTag as to-tag and its LocalTag as from-tag, with
    // ';' and '=' percent-encoded as %3B and %3D.
    EXPECT_EQ(
        GetTransferCallLineRequest(a, c, held),
        Lines({"REFER sip:2002@198.51.100.9:5062 SIP/2.0",
               "Via: SIP/2.0/UDP 192.168.1.20:5075;branch=" + branch + ";rport", "Route: <sip:p1.example;lr>",
               "Route: <sip:p2.example;lr>", "Max-Forwards: 70", "From: <sip:1001@pbx.example>;tag=A1B2C3D4E",
               "To: <sip:2002@pbx.example>;tag=77aa", "Call-ID: FEDCBA9876543210FEDCBA9876543210",
               "Refer-To: <sip:2004@pbx.example?Replaces=HELD0001%3Bto-tag%3Dh-rt%3Bfrom-tag%3Dh-lt>",
               "Referred-By: <sip:1001@pbx.example>", "Contact: <sip:1001@203.0.113.7:5075>",
               "CSeq: 12 REFER", "Content-Length: 0", ""}));

    // FormattedName is written in front of the From URI as given, including its trailing space.
    TSipAccountValues ann = a;
    ann.FormattedName = "\"Ann\" ";
    SeedSipIds(5);
    // The builder must draw the branch before the Call-ID, matching this order, or both expected
    // values shift.
    const std::string messageBranch = GenerateBranch();
    const std::string callId = GenerateCallID();
    SeedSipIds(5);
    // One trailing CR LF of the text is dropped; Content-Length counts what is left.
    EXPECT_EQ(GetTextMessageRequest(ann, "2002", "Hello,\r\nworld\r\n"),
              Lines({"MESSAGE sip:2002@pbx.example SIP/2.0",
                     "Via: SIP/2.0/UDP 192.168.1.20:5075;rport;branch=" + messageBranch,
                     "From: \"Ann\" <sip:1001@pbx.example>;tag=4F2A9C1B0", "To: <sip:2002@pbx.example>",
                     "Call-ID: " + callId, "CSeq: 7 MESSAGE", "Contact: <sip:1001@203.0.113.7:5075>", kAllow,
                     "Max-Forwards: 70", "Content-Type: text/plain", "Content-Length: 13", ""}) +
                  "Hello,\r\nworld");
    // The random seed is enough here because only the body and Content-Length are checked.
    ReseedSipIdsRandomly();
    // Only one of the two trailing CR LFs is dropped: "x\r\n" remains, 3 bytes.
    const std::string twice = GetTextMessageRequest(a, "2002", "x\r\n\r\n");
    EXPECT_TRUE(twice.ends_with("\r\nContent-Length: 3\r\n\r\nx\r\n"));
}

// The two Via lines and a single Record-Route with two comma-separated entries check how responses
// copy these headers.
const std::string kReceivedInvite =
    Lines({"INVITE sip:1001@203.0.113.7:5075 SIP/2.0",
           "Via: SIP/2.0/UDP 198.51.100.9:5062;branch=z9hG4bKpeer1;rport=5062",
           "Via: SIP/2.0/UDP 10.9.9.9;branch=z9hG4bKpeer0",
           "Record-Route: <sip:p1.example;lr>, <sip:p2.example;lr>",
           "From: \"Bob\" <sip:2002@pbx.example>;tag=77aa", "To: <sip:1001@pbx.example>", "Call-ID: m-call-1",
           "CSeq: 31 INVITE", "Contact: <sip:2002@198.51.100.9:5062>", "Content-Length: 0", ""});

// Each builder has its own header order. Status puts To before From; OK puts From before To.
// OPTIONS OK puts CSeq before Call-ID and adds Accept and Allow. 488 has no Record-Route. None of
// them adds a tag to To.
TEST(SipBuilders, ResponsesToAReceivedMessage) {
    const TSipMessage m(kReceivedInvite);
    const std::string vias =
        "Via: SIP/2.0/UDP 198.51.100.9:5062;branch=z9hG4bKpeer1;rport=5062\r\n"
        "Via: SIP/2.0/UDP 10.9.9.9;branch=z9hG4bKpeer0\r\n";
    // The comma-joined Record-Route of the request comes back as one Record-Route line per entry.
    const std::string rr = "Record-Route: <sip:p1.example;lr>\r\nRecord-Route: <sip:p2.example;lr>\r\n";
    const std::string from = "From: \"Bob\" <sip:2002@pbx.example>;tag=77aa\r\n";
    const std::string to = "To: <sip:1001@pbx.example>\r\n";
    const std::string end = "Content-Length: 0\r\n\r\n";
    EXPECT_EQ(GetStatusResponse(m, "180 Ringing"), "SIP/2.0 180 Ringing\r\n" + vias + to + from + rr +
                                                       "Call-ID: m-call-1\r\nCSeq: 31 INVITE\r\n" + end);
    EXPECT_EQ(GetOkResponse(m), "SIP/2.0 200 OK\r\n" + vias + from + to + rr +
                                    "Call-ID: m-call-1\r\nCSeq: 31 INVITE\r\n" + end);
    EXPECT_EQ(GetOptionsOkResponse(m), "SIP/2.0 200 OK\r\n" + vias + to + from + rr +
                                           "CSeq: 31 INVITE\r\nAccept: application/sdp\r\n" + kAllow +
                                           "\r\nCall-ID: m-call-1\r\n" + end);
    EXPECT_EQ(GetNotAcceptableResponse(m), "SIP/2.0 488 Not Acceptable Here\r\n" + vias + from + to +
                                               "Call-ID: m-call-1\r\nCSeq: 31 INVITE\r\n" + end);
}

TEST(SipBuilders, Acknowledgements) {
    // The failure ACK copies Via (with the received rport=5075), From, the tagged To and Call-ID
    // from the answer, and reuses its CSeq number with method ACK.
    const TSipAccountValues a = Account();
    // A failure answer without Contact: ACK to sip:{ToUser}@{ToServer}.
    const TSipMessage busy(Lines(
        {"SIP/2.0 486 Busy Here", "Via: SIP/2.0/UDP 192.168.1.20:5075;rport=5075;branch=z9hG4bK0011223344",
         "From: <sip:1001@pbx.example>;tag=A1B2C3D4E", "To: <sip:2002@pbx.example>;tag=bb9",
         "Call-ID: FEDCBA9876543210FEDCBA9876543210", "CSeq: 12 INVITE", ""}));
    EXPECT_EQ(
        GetAckResponse(busy),
        Lines({"ACK sip:2002@pbx.example SIP/2.0",
               "Via: SIP/2.0/UDP 192.168.1.20:5075;rport=5075;branch=z9hG4bK0011223344", "Max-Forwards: 70",
               "From: <sip:1001@pbx.example>;tag=A1B2C3D4E", "To: <sip:2002@pbx.example>;tag=bb9",
               "Call-ID: FEDCBA9876543210FEDCBA9876543210", "CSeq: 12 ACK", "Content-Length: 0", ""}));
    // A 2xx with Contact: ACK to the Contact, with the call's routes and the digest line.
    const TSipMessage ok(
        Lines({"SIP/2.0 200 OK", "Via: SIP/2.0/UDP 192.168.1.20:5075;rport=5075;branch=z9hG4bK0011223344",
               "From: <sip:1001@pbx.example>;tag=A1B2C3D4E", "To: <sip:2002@pbx.example>;tag=bb9",
               "Call-ID: FEDCBA9876543210FEDCBA9876543210", "CSeq: 12 INVITE",
               "Contact: <sip:2002@198.51.100.9:5062>", ""}));
    // For a 2xx, the ACK goes to the answer's Contact and adds the call's Route lines in callee
    // order, our Contact, and a digest line whose hash is ACK's own.
    TSipCallValues c = Call();
    EXPECT_EQ(
        GetInviteOkAckResponse(a, c, ok),
        Lines({"ACK sip:2002@198.51.100.9:5062 SIP/2.0",
               "Via: SIP/2.0/UDP 192.168.1.20:5075;rport=5075;branch=z9hG4bK0011223344", "Max-Forwards: 70",
               "From: <sip:1001@pbx.example>;tag=A1B2C3D4E", "To: <sip:2002@pbx.example>;tag=bb9",
               "Route: <sip:p1.example;lr>", "Route: <sip:p2.example;lr>",
               "Call-ID: FEDCBA9876543210FEDCBA9876543210", "Contact: <sip:1001@203.0.113.7:5075>",
               "CSeq: 12 ACK", CallAuth("304619ced150f6f17c4216479a87a3de"), "Content-Length: 0", ""}));
}

// The resend takes Via, Call-ID and Record-Route from the challenge but drops its To tag. CSeq
// comes from a.LocalSeqNum (8), not the challenge's 7.
TEST(SipBuilders, AuthenticatedMessage) {
    TSipAccountValues a = Account();
    a.LocalSeqNum = 8;
    // The stored text is resent with one trailing CR LF removed, giving 13 bytes of body.
    a.IMText = "Hello,\r\nworld\r\n";
    const TSipMessage challenge(
        Lines({"SIP/2.0 407 Proxy Authentication Required",
               "Via: SIP/2.0/UDP 192.168.1.20:5075;rport=5075;branch=z9hG4bKmsg1",
               "From: <sip:1001@pbx.example>;tag=4F2A9C1B0", "To: <sip:2002@pbx.example>;tag=srv",
               "Call-ID: msg-call-7", "Record-Route: <sip:p1.example;lr>", "CSeq: 7 MESSAGE",
               "Proxy-Authenticate: Digest realm=\"pbx\", nonce=\"mn\", qop=\"auth\"", ""}));
    // Realm and nonce ("mn") come from the challenge's Proxy-Authenticate, while the header name
    // follows the challenge's 407. cnonce and opaque stay empty because a.Opaque is empty.
    EXPECT_EQ(
        GetAutTextMessageRequest(challenge, a, "2002"),
        Lines({"MESSAGE sip:2002@pbx.example SIP/2.0",
               "Via: SIP/2.0/UDP 192.168.1.20:5075;rport=5075;branch=z9hG4bKmsg1",
               "From: <sip:1001@pbx.example>;tag=4F2A9C1B0", "To: <sip:2002@pbx.example>",
               "Call-ID: msg-call-7", "Record-Route: <sip:p1.example;lr>", "CSeq: 8 MESSAGE", kAllow,
               "Contact: <sip:1001@203.0.113.7:5075>", "Max-Forwards: 70",
               "Proxy-Authorization: Digest username=\"a1001\",realm=\"pbx\",nonce=\"mn\","
               "uri=\"sip:2002@pbx.example\",response=\"50c37d89163acff1b3eb81d21ff72c0f\",qop=\"auth\","
               "cnonce=\"\",nc=00000001,opaque=\"\",algorithm=MD5",
               "Content-Type: text/plain", "Content-Length: 13", ""}) +
            "Hello,\r\nworld");
}

// RFC 5761 5.1.3: the answer accepts RTCP on the RTP port only when the offer proposed it.
TEST(SipBuilders, AnswerAcceptsRtcpMuxOnlyWhenOffered) {
    // The plain call did not offer rtcp-mux, so the answer matches kAnswer exactly.
    TSipCallValues c = Call();
    EXPECT_EQ(GetSdpAnswer(Account(), c), kAnswer);
    // Setting RtcpMux appends a single a=rtcp-mux line after the direction attribute.
    c.RtcpMux = true;
    EXPECT_EQ(GetSdpAnswer(Account(), c), kAnswer + "a=rtcp-mux\r\n");
}

// With no mapped address, LocalURI and the SDP o= and c= lines fall back to LocalIP.
TEST(SipBuilders, MappedAddressFallsBackToLocal) {
    TSipAccountValues a = Account();
    a.MappedLocalIP.clear();
    EXPECT_EQ(a.LocalURI(), "sip:1001@192.168.1.20:5075");
    const std::string sdp = GetSdpAnswer(a, Call());
    EXPECT_NE(sdp.find("o=- 4321 0 IN IP4 192.168.1.20\r\n"), std::string::npos);
    EXPECT_NE(sdp.find("c=IN IP4 192.168.1.20\r\n"), std::string::npos);
}

// Build -> parse: every kind of message reads back to the values it was built from.
TEST(SipBuilders, RoundTrips) {
    // Each row builds a message, parses it with TSipMessage and checks the listed fields.
    // GetAutInviteRequest also writes into c, so rows built after it see those changes.
    TSipAccountValues a = Account();
    TSipCallValues c = Call();
    const TSipMessage received(kReceivedInvite);
    const TSipMessage ok(
        Lines({"SIP/2.0 200 OK", "Via: SIP/2.0/UDP 192.168.1.20:5075;branch=z9hG4bKx",
               "From: <sip:1001@pbx.example>;tag=A1B2C3D4E", "To: <sip:2002@pbx.example>;tag=bb9",
               "Call-ID: cid-ok", "CSeq: 12 INVITE", "Contact: <sip:2002@198.51.100.9:5062>", ""}));
    TSipCallValues held = Call();
    held.CallID = "HELD";
    // Name labels failures; Expected maps parsed field names to values for ExpectFields.
    struct TRow {
        const char* Name;
        std::string Text;
        sipmsg_test::TExpected Expected;
    };
    // Rows cover every builder. The invite row sees ToTag 77aa because Call() keeps RemoteTag. The
    // ack row uses the 2xx with Contact, so its RequestURI is that Contact. The not-acceptable row
    // expects an empty RecordRoute because 488 omits it.
    const std::vector<TRow> rows = {
        {"register",
         GetRegisterRequest(a),
         {{"Method", "REGISTER"},
          {"CSeq", "7"},
          {"CallID", a.CallID},
          {"RequestURI", "sip:pbx.example"},
          {"FromTag", "4F2A9C1B0"},
          {"ViaAddress", "192.168.1.20"},
          {"ViaPort", "5075"},
          {"Contact", "sip:1001@203.0.113.7:5075"},
          {"ContactPort", "5075"}}},
        {"unregister", GetUnRegisterRequest(a), {{"Method", "REGISTER"}, {"Contact", "*"}}},
        {"aut-register", GetAutRegisterRequest(a), {{"Method", "REGISTER"}, {"ToUser", "1001"}}},
        {"aut-unregister", GetAutUnRegisterRequest(a), {{"Method", "REGISTER"}, {"CSeq", "7"}}},
        {"message",
         GetTextMessageRequest(a, "2002", "hi"),
         {{"Method", "MESSAGE"}, {"InviteUser", "2002"}, {"Sdp", "hi"}, {"ToURI", "sip:2002@pbx.example"}}},
        {"aut-message",
         GetAutTextMessageRequest(ok, a, "2002"),
         {{"Method", "MESSAGE"}, {"CallID", "cid-ok"}}},
        {"invite",
         GetInviteRequest(a, c, "0 8 3"),
         {{"Method", "INVITE"},
          {"InviteUser", "2002"},
          {"CSeq", "12"},
          {"ToTag", "77aa"},
          {"FromTag", "A1B2C3D4E"},
          {"RtpAddress", "203.0.113.7"},
          {"RtpPort", "22010"},
          {"FRtpMaps", "0 8 3"}}},
        {"aut-invite", GetAutInviteRequest(a, c, "8"), {{"Method", "INVITE"}, {"FRtpMaps", "8"}}},
        {"invite-ok",
         GetInviteOkResponse(a, c),
         {{"Res", "200"},
          {"Method", "INVITE"},
          {"CSeq", "31"},
          {"ToTag", "A1B2C3D4E"},
          {"FromTag", "77aa"},
          {"ViaAddress", "198.51.100.9"},
          {"ViaPort", "5062"},
          {"RPort", "5062"},
          {"FRouteSet", "<sip:p1.example;lr>,<sip:p2.example;lr>"},
          {"FRtpMaps", "8"},
          {"RtpPort", "22010"},
          {"ContactServer", "203.0.113.7"}}},
        {"invite-error",
         GetInviteErrorResponse(c, "487 Request terminated"),
         {{"Res", "487"}, {"ResFullString", "SIP/2.0 487 Request terminated"}, {"Method", "INVITE"}}},
        {"redirect",
         GetRedirectResponse(a, c, "2003"),
         {{"Res", "302"}, {"Contact", "sip:2003@pbx.example"}, {"ContactServer", "pbx.example"}}},
        {"status",
         GetStatusResponse(received, "100 Trying"),
         {{"Res", "100"},
          {"Method", "INVITE"},
          {"CallID", "m-call-1"},
          {"Via", received.Via},
          {"FromAddr", received.FromAddr},
          {"ToAddr", received.ToAddr},
          {"RecordRoute", received.RecordRoute}}},
        {"ok", GetOkResponse(received), {{"Res", "200"}, {"FromTag", "77aa"}, {"Via", received.Via}}},
        {"options-ok", GetOptionsOkResponse(received), {{"Res", "200"}, {"CallID", "m-call-1"}}},
        {"not-acceptable", GetNotAcceptableResponse(received), {{"Res", "488"}, {"RecordRoute", ""}}},
        {"ack", GetAckResponse(ok), {{"Method", "ACK"}, {"RequestURI", "sip:2002@198.51.100.9:5062"}}},
        {"ack-2xx",
         GetInviteOkAckResponse(a, c, ok),
         {{"Method", "ACK"}, {"CSeq", "12"}, {"Contact", "sip:1001@203.0.113.7:5075"}}},
        {"cancel", GetCancelRequest(a, c), {{"Method", "CANCEL"}, {"CSeq", "12"}, {"Via", c.Via}}},
        {"bye",
         GetByeRequest(a, c),
         {{"Method", "BYE"}, {"RequestURI", "sip:2002@198.51.100.9:5062"}, {"ToTag", "77aa"}}},
        {"info", GetDtmfInfo(a, c, '#'), {{"Method", "INFO"}, {"Signal", "#"}}},
        {"refer", GetTransferRequest(a, c, "2003"), {{"Method", "REFER"}, {"CallID", c.CallID}}},
        {"aut-refer", GetAutTransferRequest(a, c, "2003"), {{"Method", "REFER"}}},
        {"refer-replaces", GetTransferCallLineRequest(a, c, held), {{"Method", "REFER"}, {"ToTag", "77aa"}}},
    };
    // Each row must end in the blank line after its headers or parse a non-empty body.
    for (const TRow& row : rows) {
        const TSipMessage m(row.Text);
        EXPECT_TRUE(row.Text.ends_with("\r\n\r\n") || m.Sdp.size() > 0) << row.Name;
        sipmsg_test::ExpectFields(m, row.Expected, row.Name);
        // Content-Length always counts the body bytes.
        const std::size_t cl = row.Text.find("Content-Length: ");
        ASSERT_NE(cl, std::string::npos) << row.Name;
        // Adding 16 skips "Content-Length: ", and stoul stops at the following CR. The value must
        // equal the parsed body size, e.g. 0 for REGISTER and 26 for INFO.
        EXPECT_EQ(std::stoul(row.Text.substr(cl + 16)), m.Sdp.size()) << row.Name;
    }
}

}  // namespace
