// The SIP scanner: the documented field rules as a table of cases, and robustness on hostile input.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "client/voice/SipMessage.h"
#include "client/voice/SipRouting.h"
#include "sipmsg_test_util.h"

using namespace vela::voice;
using namespace std::string_view_literals;
using sipmsg_test::ExpectFields;
using sipmsg_test::Lines;

namespace {

struct TParseCase {
    const char* Name;
    std::string Input;
    sipmsg_test::TExpected Expected;
};

std::vector<TParseCase> ParseCases() {
    return {
        {"status-line-180",
         Lines({"SIP/2.0 180 Ringing", "Via: SIP/2.0/UDP 10.0.0.1:5075;rport=5075;branch=z9hG4bKabc",
                "From: <sip:1001@pbx.example>;tag=aa", "To: <sip:2002@pbx.example>;tag=bb", "Call-ID: c1",
                "CSeq: 2 INVITE", ""}),
         {{"Res", "180"},
          {"ResFullString", "SIP/2.0 180 Ringing"},
          {"RequestURI", ""},
          {"Method", "INVITE"},
          {"CSeq", "2"},
          {"FromTag", "aa"},
          {"ToTag", "bb"},
          {"CallID", "c1"}}},
        {"cseq-several-spaces",
         Lines({"INVITE sip:2002@pbx.example SIP/2.0", "CSeq:     102 INVITE", ""}),
         {{"CSeq", "102"}, {"Method", "INVITE"}, {"RequestURI", "sip:2002@pbx.example"}, {"Res", ""}}},
        {"two-via-lines",
         Lines({"BYE sip:1001@10.0.0.5:5075 SIP/2.0", "Via: SIP/2.0/UDP 192.0.2.1:5080;branch=z9hG4bK1",
                "Via: SIP/2.0/UDP 192.0.2.2:5090;rport=6000;branch=z9hG4bK2", "CSeq: 5 BYE", ""}),
         {{"Via",
           "Via: SIP/2.0/UDP 192.0.2.1:5080;branch=z9hG4bK1\r\n"
           "Via: SIP/2.0/UDP 192.0.2.2:5090;rport=6000;branch=z9hG4bK2\r\n"},
          {"ViaAddress", "192.0.2.1"},
          {"ViaPort", "5080"},
          {"RPort", "6000"},
          {"Method", "BYE"}}},
        {"rport-first-occurrence-wins",
         Lines({"SIP/2.0 200 OK", "Via: SIP/2.0/UDP 192.0.2.1;rport=7000;branch=z9hG4bK1",
                "Via: SIP/2.0/UDP 192.0.2.2;rport=8000", ""}),
         {{"RPort", "7000"}, {"ViaAddress", "192.0.2.1"}, {"ViaPort", "5060"}}},
        {"via-without-port",
         Lines({"OPTIONS sip:1001@10.0.0.5 SIP/2.0", "Via: SIP/2.0/UDP pbx.example;branch=z9hG4bKq", ""}),
         {{"ViaAddress", "pbx.example"}, {"ViaPort", "5060"}, {"RPort", ""}}},
        {"via-without-udp-keeps-line",
         Lines({"OPTIONS sip:1001@10.0.0.5 SIP/2.0", "Via: SIP/2.0/TCP pbx.example;branch=z9hG4bKq", ""}),
         {{"ViaAddress", "Via: SIP/2.0/TCP pbx.example;branch=z9hG4bKq"}, {"ViaPort", ""}}},
        {"contact-display-name-params",
         Lines({"SIP/2.0 200 OK", "Contact: \"Bob Smith\" <sip:bob@192.0.2.4:5062;transport=udp>;expires=60",
                ""}),
         {{"Contact", "sip:bob@192.0.2.4:5062"}, {"ContactServer", "192.0.2.4"}, {"ContactPort", "5062"}}},
        {"contact-compact-and-last-wins",
         Lines({"SIP/2.0 200 OK", "Contact: <sip:a@192.0.2.1:5000>", "m: sip:b@192.0.2.9;expires=5", ""}),
         {{"Contact", "sip:b@192.0.2.9"}, {"ContactServer", "192.0.2.9"}, {"ContactPort", ""}}},
        {"contact-without-gt-not-cut",
         Lines({"SIP/2.0 200 OK", "Contact: <sip:c@192.0.2.3:7000", ""}),
         {{"Contact", "sip:c@192.0.2.3:7000"}, {"ContactServer", "192.0.2.3"}, {"ContactPort", "7000"}}},
        {"contact-star",
         Lines({"REGISTER sip:pbx.example SIP/2.0", "Contact: *", ""}),
         {{"Contact", "*"}, {"ContactServer", ""}}},
        {"media-line-8-0-101",
         Lines({"INVITE sip:1001@10.0.0.5 SIP/2.0", "CSeq: 1 INVITE", "Content-Type: application/sdp", "",
                "v=0", "c=IN IP4 192.0.2.10", "m=audio 49170 RTP/AVP 8 0 101",
                "a=rtpmap:101 telephone-event/8000"}),
         {{"FRtpMaps", "8 0"}, {"RtpPort", "49170"}, {"RtpAddress", "192.0.2.10"}}},
        {"media-line-without-rtp-avp",
         Lines({"SIP/2.0 200 OK", "", "m=audio 40000 RTP/SAVP 0 8"}),
         {{"FRtpMaps", ""}, {"RtpPort", "40000"}}},
        {"media-line-non-numeric-tokens",
         Lines({"SIP/2.0 200 OK", "", "m=audio 40000 RTP/AVP  18 x7 3  101 97"}),
         {{"FRtpMaps", "18 3 97"}, {"RtpPort", "40000"}}},
        {"challenge-auth-auth-int",
         Lines({"SIP/2.0 407 Proxy Authentication Required",
                "Proxy-Authenticate: Digest realm=\"pbx\", nonce=\"n0nce\", opaque=\"0p\", "
                "qop=\"auth,auth-int\", algorithm=MD5",
                "CSeq: 3 INVITE", ""}),
         {{"Res", "407"}, {"Realm", "pbx"}, {"Nonce", "n0nce"}, {"Opaque", "0p"}, {"Qop", "auth-int"}}},
        {"challenge-auth",
         Lines({"SIP/2.0 401 Unauthorized",
                "WWW-Authenticate: Digest realm=\"asterisk\",nonce=\"4f1d\",qop=\"auth\"", "CSeq: 1 REGISTER",
                ""}),
         {{"Res", "401"}, {"Realm", "asterisk"}, {"Nonce", "4f1d"}, {"Opaque", ""}, {"Qop", "auth"}}},
        {"challenge-unclosed-quote-runs-to-end",
         Lines({"SIP/2.0 401 Unauthorized", "www-authenticate: Digest nonce=\"abc def", ""}),
         {{"Nonce", "abc def"}, {"Realm", ""}}},
        // A list with blanks names both levels; the response must name one of them.
        {"challenge-qop-list-with-blank",
         Lines({"SIP/2.0 401 Unauthorized", "WWW-Authenticate: Digest nonce=\"x\", qop=\"auth, auth-int\"",
                ""}),
         {{"Qop", "auth-int"}}},
        {"folded-header",
         Lines({"SIP/2.0 200 OK", "Via: SIP/2.0/UDP 10.1.1.1:5075", " ;branch=z9hG4bKf;rport=9000", "CSeq: 9",
                "  INVITE", ""}),
         {{"Via", "Via: SIP/2.0/UDP 10.1.1.1:5075 ;branch=z9hG4bKf;rport=9000\r\n"},
          {"ViaAddress", "10.1.1.1"},
          {"ViaPort", "5075"},
          {"RPort", "9000"},
          {"CSeq", "9"},
          {"Method", "INVITE"}}},
        {"tab-does-not-fold", Lines({"SIP/2.0 200 OK", "Call-ID: abc", "\tdef", ""}), {{"CallID", "abc"}}},
        {"invite-user",
         Lines({"INVITE sip:2002@pbx.example;user=phone SIP/2.0", "CSeq: 1 INVITE", ""}),
         {{"InviteUser", "2002"}, {"RequestURI", "sip:2002@pbx.example;user=phone"}}},
        {"message-user",
         Lines({"MESSAGE sip:1001@pbx.example SIP/2.0", "CSeq: 4 MESSAGE", ""}),
         {{"InviteUser", "1001"}, {"Method", "MESSAGE"}}},
        {"invite-without-user",
         Lines({"INVITE sip:pbx.example SIP/2.0", "CSeq: 1 INVITE", ""}),
         {{"InviteUser", ""}, {"RequestURI", "sip:pbx.example"}}},
        {"options-has-no-invite-user",
         Lines({"OPTIONS sip:1001@pbx.example SIP/2.0", "CSeq: 1 OPTIONS", ""}),
         {{"InviteUser", ""}, {"Method", "OPTIONS"}}},
        {"from-and-to-parts",
         Lines({"INVITE sip:1001@10.0.0.5 SIP/2.0",
                "From: \"Alice\" <sip:alice@pbx.example:5060;transport=udp>;tag=xyz;x=1",
                "To: <sip:1001@10.0.0.5>", ""}),
         {{"FromAddr", "From: \"Alice\" <sip:alice@pbx.example:5060;transport=udp>;tag=xyz;x=1"},
          {"FromURI", "sip:alice@pbx.example:5060;transport=udp"},
          {"FromUser", "alice"},
          {"FromServer", "pbx.example:5060;transport=udp"},
          {"FromServerName", "pbx.example"},
          {"FromTag", "xyz"},
          {"ToAddr", "To: <sip:1001@10.0.0.5>"},
          {"ToURI", "sip:1001@10.0.0.5"},
          {"ToUser", "1001"},
          {"ToServer", "10.0.0.5"},
          {"ToServerName", "10.0.0.5"},
          {"ToTag", ""}}},
        {"compact-from-to-callid",
         Lines({"SIP/2.0 200 OK", "f: sip:a@h1.example;tag=1", "t: <sip:b@h2.example:5070>;tag=2", "i: cid-9",
                "v: SIP/2.0/UDP 192.0.2.7:5999", ""}),
         {{"FromUser", "a"},
          {"FromServer", "h1.example;tag=1"},
          {"FromServerName", "h1.example"},
          {"FromURI", ""},
          {"ToServer", "h2.example:5070"},
          {"ToServerName", "h2.example"},
          {"ToTag", "2"},
          {"CallID", "cid-9"},
          {"ViaAddress", "192.0.2.7"},
          {"ViaPort", "5999"}}},
        {"to-lt-without-gt",
         Lines({"SIP/2.0 200 OK", "To: <sip:b@h2.example;tag=q", ""}),
         {{"ToURI", ""}, {"ToTag", "q"}, {"ToServer", "h2.example;tag=q"}, {"ToServerName", "h2.example"}}},
        {"record-route-entries",
         Lines({"SIP/2.0 200 OK", "Record-Route: <sip:p1.example;lr>, <sip:p2.example;lr>",
                "Record-Route: <sip:p3.example;lr>", ""}),
         {{"FRouteSet", "<sip:p1.example;lr>,<sip:p2.example;lr>,<sip:p3.example;lr>"},
          {"RecordRoute",
           "Record-Route: <sip:p1.example;lr>\r\nRecord-Route: <sip:p2.example;lr>\r\n"
           "Record-Route: <sip:p3.example;lr>\r\n"}}},
        {"header-names-any-case",
         Lines({"SIP/2.0 200 OK", "CALL-ID: up", "cseq: 4 bye", "FROM: <sip:x@y>", ""}),
         {{"CallID", "up"}, {"Method", "bye"}, {"FromUser", "x"}}},
        // 100 characters from the one after the colon, the blank included, then trimmed.
        {"call-id-kept-to-100-characters",
         Lines({"SIP/2.0 200 OK", "Call-ID: " + std::string(150, 'k'), "i:" + std::string(150, 'j'), ""}),
         {{"CallID", std::string(100, 'j')}}},
        {"call-id-blank-counts-in-100",
         Lines({"SIP/2.0 200 OK", "Call-ID: " + std::string(150, 'k'), ""}),
         {{"CallID", std::string(99, 'k')}}},
        {"signal-with-and-without-blank",
         Lines({"INFO sip:1001@10.0.0.5 SIP/2.0", "CSeq: 8 INFO", "", "Signal= 5", "Duration= 160"}),
         {{"Signal", "5"}, {"Sdp", "Signal= 5\r\nDuration= 160\r\n"}}},
        {"signal-without-blank",
         Lines({"INFO sip:1001@10.0.0.5 SIP/2.0", "CSeq: 8 INFO", "", "Signal=#"}),
         {{"Signal", "#"}}},
        // A text message body is never read as headers.
        {"body-lines-are-not-headers",
         Lines({"MESSAGE sip:1001@pbx.example SIP/2.0", "Call-ID: real", "From: <sip:a@b>;tag=1",
                "CSeq: 2 MESSAGE", "", "Call-ID: forged", "From: <sip:evil@x>;tag=2", "CSeq: 9 BYE"}),
         {{"CallID", "real"}, {"FromUser", "a"}, {"Method", "MESSAGE"}, {"CSeq", "2"}}},
        // The status of a sipfrag body is read, as the transfer handling reports it.
        {"notify-sipfrag-status",
         Lines({"NOTIFY sip:1001@10.0.0.5 SIP/2.0", "CSeq: 3 NOTIFY", "Content-Type: message/sipfrag", "",
                "SIP/2.0 200 OK"}),
         {{"Res", "200"}, {"Method", "NOTIFY"}, {"RequestURI", "sip:1001@10.0.0.5"}}},
        {"lone-lf-line-ends",
         "SIP/2.0 486 Busy Here\nCSeq: 7 INVITE\nCall-ID: lf\n\nbody",
         {{"Res", "486"}, {"Method", "INVITE"}, {"CallID", "lf"}, {"Sdp", ""}}},
        {"lone-cr-line-ends",
         "SIP/2.0 486 Busy Here\rCSeq: 7 INVITE\rCall-ID: cr\r",
         {{"Res", "486"}, {"Method", "INVITE"}, {"CallID", "cr"}}},
        {"body-after-first-blank-line",
         "SIP/2.0 200 OK\r\nCSeq: 1 INVITE\r\n\r\nv=0\r\n\r\nx=1",
         {{"Sdp", "v=0\r\n\r\nx=1"}}},
        {"blanks-before-colon",
         Lines({"SIP/2.0 200 OK", "Call-ID  : spaced", "CSeq\t: 3 ACK", ""}),
         {{"CallID", "spaced"}, {"CSeq", "3"}, {"Method", "ACK"}}},
        {"keep-alive", "\r\n\r\n", {{"Method", ""}, {"Res", ""}, {"Sdp", ""}, {"RequestURI", ""}}},
    };
}

TEST(SipMessageParse, DocumentedFieldRules) {
    for (const TParseCase& c : ParseCases()) {
        const TSipMessage m(c.Input);
        EXPECT_EQ(m.Text, c.Input) << c.Name;
        ExpectFields(m, c.Expected, c.Name);
    }
}

// Which header names the scanner reads: every full and compact name in any case, and nothing for names
// that only share a length or a prefix with one. Refer-To drops the brackets, parameters and headers.
TEST(SipMessageParse, HeaderNamesTable) {
    struct Case {
        const char* line;
        std::string TSipMessage::*field;
        const char* expected;
    } cases[] = {
        {"Refer-To: <sip:2003@pbx.example?Replaces=h%3Bto-tag%3Dx>;method=INVITE", &TSipMessage::ReferTo,
         "sip:2003@pbx.example"},
        {"r: sip:2004@pbx.example;user=phone", &TSipMessage::ReferTo, "sip:2004@pbx.example"},
        {"REFER-TO :  sip:2005@pbx.example?x=1", &TSipMessage::ReferTo, "sip:2005@pbx.example"},
        {"R: <sip:2006@pbx.example>", &TSipMessage::ReferTo, "sip:2006@pbx.example"},
        {"I: upper-compact", &TSipMessage::CallID, "upper-compact"},
        {"V: SIP/2.0/UDP 192.0.2.7:5999", &TSipMessage::ViaAddress, "192.0.2.7"},
        {"M: <sip:c@192.0.2.3:7000>", &TSipMessage::Contact, "sip:c@192.0.2.3:7000"},
        {"F: <sip:a@h.example>", &TSipMessage::FromUser, "a"},
        {"T: <sip:b@h.example>", &TSipMessage::ToUser, "b"},
        {"proxy-authenticate: Digest nonce=\"p\"", &TSipMessage::Nonce, "p"},
        {"record-route: <sip:p1.example;lr>", &TSipMessage::RecordRoute,
         "Record-Route: <sip:p1.example;lr>\r\n"},
        {"Refer-To-X: <sip:no@x>", &TSipMessage::ReferTo, ""},
        {"Referred-By: <sip:no@x>", &TSipMessage::ReferTo, ""},
        {"Via-Extra: SIP/2.0/UDP 192.0.2.8", &TSipMessage::ViaAddress, ""},
        {"Contacts: <sip:no@x>", &TSipMessage::Contact, ""},
        {"Call-Info: <http://x>", &TSipMessage::CallID, ""},
        {"Authorization: Digest nonce=\"no\"", &TSipMessage::Nonce, ""},
        {"Proxy-Authorization: Digest nonce=\"no\"", &TSipMessage::Nonce, ""},
        {"x: sip:no@x", &TSipMessage::ReferTo, ""},
        {"Tx: <sip:no@x>", &TSipMessage::ToUser, ""},
    };
    for (const auto& c : cases) {
        const TSipMessage m(Lines({"SIP/2.0 200 OK", c.line, ""}));
        EXPECT_EQ(m.*c.field, c.expected) << c.line;
    }
    // After the blank line the same lines are body text.
    const TSipMessage body(Lines({"SIP/2.0 200 OK", "", "Refer-To: <sip:no@x>", "i: body"}));
    EXPECT_EQ(body.ReferTo, "");
    EXPECT_EQ(body.CallID, "");
}

// Tags are header parameters: read by name after the name-addr, never inside the URI, and ending at the
// next parameter.
TEST(SipMessageParse, TagIsAHeaderParameter) {
    struct Case {
        const char* to;
        const char* tag;
    } cases[] = {
        {"To: <sip:b@h.example>;tag=abc;foo=bar", "abc"},
        {"To: <sip:b@h.example>;foo=bar;tag=abc", "abc"},
        {"To: <sip:b@h.example;xtag=9>", ""},
        {"To: <sip:b@h.example;tag=inuri>", ""},
        {"To: <sip:b@h.example;xtag=9>;tag=real", "real"},
        {"To: <sip:b@h.example>;xtag=9", ""},
        {"To: <sip:b@h.example> ; TAG = spaced ; x=1", "spaced"},
        {"To: sip:b@h.example;tag=bare;x=1", "bare"},
        {"To: \"B\" <sip:b@h.example>;tag=t1,", "t1"},
    };
    for (const auto& c : cases) {
        const TSipMessage m(Lines({"SIP/2.0 200 OK", c.to, "From: <sip:a@h.example;tag=no>;tag=f", ""}));
        EXPECT_EQ(m.ToTag, c.tag) << c.to;
        EXPECT_EQ(m.FromTag, "f") << c.to;
    }
}

// The offer's telephone-event payload and direction; telephone-event is never listed as a codec.
TEST(SipMessageParse, SdpTelephoneEventAndDirection) {
    struct Case {
        std::vector<std::string> body;
        std::string event, direction, formats;
    } cases[] = {
        {{"m=audio 4000 RTP/AVP 0 97", "a=rtpmap:97 telephone-event/8000", "a=sendonly"},
         "97",
         "sendonly",
         "0"},
        {{"a=recvonly", "m=audio 4000 RTP/AVP 8 101", "a=rtpmap:101 telephone-event/8000"},
         "101",
         "recvonly",
         "8"},
        {{"m=audio 4000 RTP/AVP 0 8", "a=inactive"}, "", "inactive", "0 8"},
        {{"m=audio 4000 RTP/AVP 3 101"}, "", "", "3"},
        // events at another clock are still events, not a codec; only the 8 kHz one is TelephoneEvent
        {{"m=audio 4000 RTP/AVP 0 96", "a=rtpmap:96 telephone-event/16000", "a=sendrecv"},
         "",
         "sendrecv",
         "0"},
        {{"m=audio 4000 RTP/AVP 111 100", "a=rtpmap:111 opus/48000/2", "a=rtpmap:100 telephone-event/48000"},
         "",
         "",
         "111"},
    };
    for (const auto& c : cases) {
        std::string text = "INVITE sip:1001@h SIP/2.0\r\nCSeq: 1 INVITE\r\n\r\n";
        for (const auto& line : c.body)
            text += line + "\r\n";
        const TSipMessage m(text);
        EXPECT_EQ(m.TelephoneEvent, c.event) << c.body[0];
        EXPECT_EQ(m.Direction, c.direction) << c.body[0];
        std::string formats;
        for (int payload : m.FRtpMaps)
            formats += (formats.empty() ? "" : " ") + std::to_string(payload);
        EXPECT_EQ(formats, c.formats) << c.body[0];
    }
}

// Where a response goes (top Via, received and rport) and where a Route entry or remote target points.
TEST(SipRouting, TopViaAndUriAddresses) {
    struct ViaCase {
        const char* via;
        bool ok;
        const char* transport;
        const char* host;
        int port;
    } vias[] = {
        {"Via: SIP/2.0/UDP 192.0.2.1:5070;branch=z9hG4bK1\r\nVia: SIP/2.0/UDP 192.0.2.9:5090\r\n", true,
         "UDP", "192.0.2.1", 5070},
        {"Via: SIP/2.0/UDP 10.0.0.2:5060;rport=40000;received=203.0.113.5;branch=z9hG4bK2\r\n", true, "UDP",
         "203.0.113.5", 40000},
        {"Via: SIP/2.0/UDP 10.0.0.2:5062;rport;branch=z9hG4bK3\r\n", true, "UDP", "10.0.0.2", 5062},
        {"v: SIP / 2.0 / TCP pbx.example ;branch=z9hG4bK4\r\n", true, "TCP", "pbx.example", 5060},
        {"Via: SIP/2.0/UDP 192.0.2.1:5070, SIP/2.0/UDP 192.0.2.2:5080\r\n", true, "UDP", "192.0.2.1", 5070},
        {"Via: SIP/2.0/UDP 192.0.2.1:99999\r\n", true, "UDP", "192.0.2.1", 5060},
        {"Via: garbage\r\n", false, "", "", 0},
        {"", false, "", "", 0},
    };
    for (const auto& c : vias) {
        TSipTopVia via;
        ASSERT_EQ(ParseTopVia(c.via, via), c.ok) << c.via;
        if (!c.ok) continue;
        EXPECT_EQ(via.Transport, c.transport) << c.via;
        EXPECT_EQ(via.ResponseTo.Host, c.host) << c.via;
        EXPECT_EQ(via.ResponseTo.Port, c.port) << c.via;
    }
    struct UriCase {
        const char* uri;
        bool ok;
        const char* host;
        int port;
    } uris[] = {
        {"<sip:127.0.0.1:5070;lr;ftag=abc>", true, "127.0.0.1", 5070},
        {"sip:1002-0x55@127.0.0.1:52286", true, "127.0.0.1", 52286},
        {"sip:bob@pbx.example;transport=udp?Subject=x", true, "pbx.example", 5060},
        {"<sips:proxy.example>", true, "proxy.example", 5060},
        {"sip:alice:secret@host.example:5099", true, "host.example", 5099},
        {"", false, "", 0},
        {"<sip:>", false, "", 0},
    };
    for (const auto& c : uris) {
        TSipHostPort to;
        ASSERT_EQ(UriHostPort(c.uri, to), c.ok) << c.uri;
        if (!c.ok) continue;
        EXPECT_EQ(to.Host, c.host) << c.uri;
        EXPECT_EQ(to.Port, c.port) << c.uri;
    }
}

TEST(SipMessageParse, StunAnswerIsNotSip) {
    // A Binding Response with a MAPPED-ADDRESS attribute (RFC 3489).
    const unsigned char stun[] = {0x01, 0x01, 0x00, 0x0C, 'A',  'B',  'C',  'D',  'E',  'F',  'G',
                                  'H',  'I',  'J',  'K',  'L',  'M',  'N',  'O',  'P',  0x00, 0x01,
                                  0x00, 0x08, 0x00, 0x01, 0x13, 0xAB, 0xCB, 0x00, 0x71, 0x07};
    const std::string bytes(reinterpret_cast<const char*>(stun), sizeof stun);
    const TSipMessage m(bytes);
    EXPECT_EQ(m.Text, bytes);
    sipmsg_test::ExpectOnlyText(m, "stun", {"RequestURI"});
    EXPECT_EQ(m.GetRtpMapCount(), 0);
    EXPECT_EQ(m.RouteSetCount(), 0);
}

TEST(SipMessageParse, ListAccessOutOfRangeIsEmpty) {
    const TSipMessage m(Lines({"SIP/2.0 200 OK", "Record-Route: <sip:p1>", "", "m=audio 1 RTP/AVP 0"}));
    ASSERT_EQ(m.RouteSetCount(), 1);
    EXPECT_EQ(m.GetRouteSet(0), "<sip:p1>");
    EXPECT_EQ(m.GetRouteSet(1), "");
    EXPECT_EQ(m.GetRouteSet(-1), "");
    ASSERT_EQ(m.GetRtpMapCount(), 1);
    EXPECT_EQ(m.GetRtpMap(0), 0);
    EXPECT_EQ(m.GetRtpMap(5), 0);
    const TSipMessage empty("");
    EXPECT_EQ(empty.RouteSetCount(), 0);
    EXPECT_EQ(empty.GetRouteSet(0), "");
}

// A message carrying every marker the scanner looks for, each at a place where a cut hurts most.
std::string KitchenSink() {
    return Lines({"INVITE sip:2002@pbx.example SIP/2.0",
                  "Via: SIP/2.0/UDP 192.0.2.1:5080;rport=5080;branch=z9hG4bK1",
                  "v: SIP/2.0/UDP 192.0.2.2",
                  "From: \"A\" <sip:1001@pbx.example>;tag=f1",
                  "f: sip:x@y",
                  "To: <sip:2002@pbx.example>;tag=t1",
                  "t: <sip:",
                  "Call-ID: abc@192.0.2.1",
                  "i: short",
                  "CSeq: 10 INVITE",
                  "Contact: <sip:1001@192.0.2.1:5080;transport=udp>;expires=60",
                  "m: <sip:z@",
                  "Record-Route: <sip:p1;lr>,<sip:p2;lr>",
                  "WWW-Authenticate: Digest realm=\"r\",nonce=\"n\",opaque=\"o\",qop=\"auth,auth-int\"",
                  "Proxy-Authenticate: Digest nonce=\"",
                  "Content-Type: application/sdp",
                  "",
                  "v=0",
                  "c=IN IP4 192.0.2.10",
                  "m=audio 49170 RTP/AVP 8 0 101",
                  "SIP/2.0 200 OK",
                  "Signal= 7"});
}

TEST(SipMessageParse, EveryTruncationParses) {
    const std::string full = KitchenSink();
    const TSipMessage whole(full);
    EXPECT_EQ(whole.Method, "INVITE");
    EXPECT_EQ(whole.CallID, "short");
    EXPECT_EQ(whole.Signal, "7");
    for (std::size_t n = 0; n <= full.size(); ++n) {
        const std::string prefix = full.substr(0, n);
        const TSipMessage m(prefix);
        ASSERT_EQ(m.Text, prefix);
        // Every field is made of the bytes it was given (the Via lines gain only CR LF).
        EXPECT_LE(m.CallID.size(), n);
        EXPECT_LE(m.Sdp.size(), n);
    }
}

TEST(SipMessageParse, HostileInputYieldsEmptyOrPartialFields) {
    struct TCase {
        const char* Name;
        std::string Input;
    };
    const std::vector<TCase> cases = {
        {"64k-one-line", std::string(65536, 'A')},
        {"64k-header-line", "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP " + std::string(65536, '9')},
        {"64k-of-crlf", std::string(65536, '\n')},
        {"nul-bytes", std::string("INVITE sip:a@b SIP/2.0\r\nCall-ID: ab\0cd\r\nCSeq: 1 INVITE\r\n\r\n"sv)},
        {"only-nul", std::string(100, '\0')},
        {"header-without-colon", "INVITE sip:a@b SIP/2.0\r\nCSeq 1 INVITE\r\nGarbage\r\nCSeq: 3 INVITE\r\n"},
        {"markers-at-end", "SIP/2.0"},
        {"status-too-short", "SIP/2.0 2"},
        {"cseq-empty", "CSeq:"},
        {"via-udp-at-end", "Via: SIP/2.0/UDP"},
        {"contact-at-end", "Contact: <sip:a@b:"},
        {"media-at-end", "m=audio"},
        {"media-avp-at-end", "m=audio 1 RTP/AVP"},
        {"c-ip4-at-end", "c=IN IP4"},
        {"signal-at-end", "Signal="},
        {"challenge-key-at-end", "WWW-Authenticate: qop=\""},
        {"high-bytes", std::string(300, '\xff')},
    };
    for (const TCase& c : cases) {
        const TSipMessage m(c.Input);
        EXPECT_EQ(m.Text, c.Input) << c.Name;
    }
    const TSipMessage nul(cases[3].Input);
    EXPECT_EQ(nul.CallID, std::string("ab\0cd", 5));
    EXPECT_EQ(nul.Method, "INVITE");
    const TSipMessage noColon(cases[5].Input);
    EXPECT_EQ(noColon.CSeq, "3");
    const TSipMessage status(cases[7].Input);
    EXPECT_EQ(status.Res, "2");
    // Thousands of continuation lines all join the header before them.
    std::string folded = "SIP/2.0 200 OK\r\nCall-ID: a";
    for (int i = 0; i < 16000; ++i)
        folded += "\r\n b";
    const TSipMessage manyFolds(folded);
    std::string callId = "a";  // 100 characters after the colon, trimmed
    for (int i = 0; i < 49; ++i)
        callId += " b";
    EXPECT_EQ(manyFolds.CallID, callId);
    EXPECT_EQ(manyFolds.Res, "200");
    const TSipMessage longVia(cases[1].Input);
    EXPECT_EQ(longVia.ViaAddress, std::string(65536, '9'));
}

TEST(SipMessageParse, RandomBytesNeverFault) {
    std::mt19937 random(4475);
    const std::string alphabet =
        "SIP/2.0 :;<>@\"=,\r\n\t mcvtfiCSeqViaContactRTP/AVPIP4nonce=\"0123456789\x01\xff";
    for (int round = 0; round < 2000; ++round) {
        std::string input(random() % 400, ' ');
        for (char& ch : input)
            ch = alphabet[random() % alphabet.size()];
        const TSipMessage m(input);
        ASSERT_EQ(m.Text, input);
    }
}

}  // namespace

// RFC 3605: the far end's RTCP port when it is not the RTP port + 1; RFC 5761: RTCP on the RTP port.
// Other rtcp attributes name neither, and the attributes of another stream's section are not the audio's.
TEST(SipMessageParse, SdpRtcpPortAndMux) {
    const struct {
        const char* lines;
        const char* port;
        bool mux;
    } cases[] = {
        {"a=rtcp:40001", "40001", false},
        {"a=rtcp:53020 IN IP4 126.16.64.4", "53020", false},
        {"a=rtcp-mux", "", true},
        {"a=rtcp-mux \r\na=rtcp:40000", "40000", true},
        {"a=rtcp-fb:* nack", "", false},
        {"a=rtcp-rsize", "", false},
        {"a=rtcp-muxed", "", false},
        {"a=sendrecv", "", false},
        {"m=video 40002 RTP/AVP 96\r\na=rtcp-mux\r\na=rtcp:40009", "", false},
    };
    for (const auto& c : cases) {
        const TSipMessage m(
            std::string("SIP/2.0 200 OK\r\nCSeq: 1 INVITE\r\n\r\nm=audio 40000 RTP/AVP 0\r\n") + c.lines +
            "\r\n");
        EXPECT_EQ(m.RtcpPort, c.port) << c.lines;
        EXPECT_EQ(m.RtcpMux, c.mux) << c.lines;
        EXPECT_EQ(m.RtpPort, "40000") << c.lines;
    }
    // Session-level lines before the audio section are not its either.
    const TSipMessage before(
        "SIP/2.0 200 OK\r\nCSeq: 1 INVITE\r\n\r\na=rtcp-mux\r\nm=audio 40000 RTP/AVP 0\r\n");
    EXPECT_FALSE(before.RtcpMux);
}
