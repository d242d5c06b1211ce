// RFC 4475 torture messages that a UDP user agent can receive, typed in byte for byte (section and
// name of each noted). Every one parses without fault; the valid ones give the right fields.
#include <gtest/gtest.h>

#include "client/voice/SipMessage.h"
#include "sipmsg_test_util.h"

using namespace vela::voice;
using sipmsg_test::ExpectFields;
using sipmsg_test::Lines;

namespace {

// The SDP body several torture messages share (RFC 4475 writes it with different c= and o= addresses).
std::string TortureSdp(std::string_view origin, std::string_view connection) {
    return Lines({"v=0", std::string("o=mhandley 29739 7272939 IN IP4 ").append(origin), "s=-",
                  std::string("c=IN IP4 ").append(connection), "t=0 0", "m=audio 49217 RTP/AVP 0 12",
                  "m=video 3227 RTP/AVP 31", "a=rtpmap:31 LPC"});
}

struct TTortureCase {
    const char* Name;  // RFC 4475 section and message name
    bool Valid;
    std::string Input;
    sipmsg_test::TExpected Expected;
};

std::vector<TTortureCase> TortureCases() {
    return {
        {"3.1.1.1-wsinv",
         true,
         Lines({"INVITE sip:vivekg@chair-dnrc.example.com;unknownparam SIP/2.0",
                "TO :",
                " sip:vivekg@chair-dnrc.example.com ;   tag    = 1918181833n",
                "from   : \"J Rosenberg \\\\\\\"\"       <sip:jdrosen@example.com>",
                "  ;",
                "  tag = 98asjd8",
                "MaX-fOrWaRdS: 0068",
                "Call-ID: wsinv.ndaksdj@192.0.2.1",
                "Content-Length   : 150",
                "cseq: 0009",
                "  INVITE",
                "Via  : SIP  /   2.0",
                " /UDP",
                "    192.0.2.2;branch=390skdjuw",
                "s :",
                "NewFangledHeader:   newfangled value",
                " continued newfangled value",
                "UnknownHeaderWithUnusualValue: ;;,,;;,;",
                "Content-Type: application/sdp",
                "Route:",
                " <sip:services.example.com;lr;unknownwith=value;unknown-no-value>",
                "v:  SIP  / 2.0  / TCP     spindle.example.com   ;",
                "  branch  =   z9hG4bK9ikj8  ,",
                " SIP  /    2.0   / UDP  192.168.255.111   ; branch=",
                " z9hG4bK30239",
                "m:\"Quoted string \\\"\\\"\" <sip:jdrosen@example.com> ; newparam =",
                "      newvalue ;",
                "  secondparam ; q = 0.33",
                ""}) +
             TortureSdp("192.0.2.3", "192.0.2.4"),
         {{"RequestURI", "sip:vivekg@chair-dnrc.example.com;unknownparam"},
          {"InviteUser", "vivekg"},
          {"Method", "INVITE"},
          {"CSeq", "0009"},
          {"CallID", "wsinv.ndaksdj@192.0.2.1"},
          {"ToTag", "1918181833n"},
          {"ToUser", "vivekg"},
          {"ToServerName", "chair-dnrc.example.com"},
          {"FromTag", "98asjd8"},
          {"FromURI", "sip:jdrosen@example.com"},
          {"FromUser", "jdrosen"},
          {"FromServerName", "example.com"},
          {"ViaAddress", "192.0.2.2"},
          {"ViaPort", "5060"},
          {"Via",
           "Via  : SIP  /   2.0 /UDP    192.0.2.2;branch=390skdjuw\r\n"
           "v:  SIP  / 2.0  / TCP     spindle.example.com   ;  branch  =   z9hG4bK9ikj8  , SIP  /    2.0   / "
           "UDP  "
           "192.168.255.111   ; branch= z9hG4bK30239\r\n"},
          {"Contact", "sip:jdrosen@example.com"},
          {"ContactServer", "example.com"},
          {"RtpAddress", "192.0.2.4"},
          {"RtpPort", "49217"},
          {"FRtpMaps", "0 12"},
          {"Res", ""}}},
        {"3.1.1.3-esc01",
         true,
         Lines({"INVITE sip:sips%3Auser%40example.com@example.net SIP/2.0", "To: sip:%75se%72@example.com",
                "From: <sip:I%20have%20spaces@example.net>;tag=938", "Max-Forwards: 87",
                "Call-ID: esc01.239409asdfakjkn23onasd0-3234", "CSeq: 234234 INVITE",
                "Via: SIP/2.0/UDP host5.example.net;branch=z9hG4bKkdjuw", "Content-Type: application/sdp",
                "Contact: <sip:cal%6Cer@host5.example.net;%6C%72;n%61me=v%61lue%25%34%31>",
                "Content-Length: 150", ""}) +
             TortureSdp("192.0.2.1", "192.0.2.1"),
         {{"InviteUser", "sips%3Auser%40example.com"},
          {"ToUser", "%75se%72"},
          {"FromUser", "I%20have%20spaces"},
          {"FromTag", "938"},
          {"CSeq", "234234"},
          {"Method", "INVITE"},
          {"ViaAddress", "host5.example.net"},
          {"Contact", "sip:cal%6Cer@host5.example.net"},
          {"ContactServer", "host5.example.net"},
          {"RtpAddress", "192.0.2.1"}}},
        {"3.1.1.4-escnull",
         true,
         Lines({"REGISTER sip:example.com SIP/2.0", "To: sip:null-%00-null@example.com",
                "From: sip:null-%00-null@example.com;tag=839923423", "Max-Forwards: 70",
                "Call-ID: escnull.39203ndfvkjdasfkq3w4otrq0adsfdfnavd", "CSeq: 14398234 REGISTER",
                "Via: SIP/2.0/UDP host5.example.com;branch=z9hG4bKkdjuw",
                "Contact: <sip:%00@host5.example.com>", "Contact: <sip:%00%00@host5.example.com>", "L:0",
                ""}),
         {{"RequestURI", "sip:example.com"},
          {"Method", "REGISTER"},
          {"ToUser", "null-%00-null"},
          {"FromTag", "839923423"},
          {"Contact", "sip:%00%00@host5.example.com"},
          {"ContactServer", "host5.example.com"}}},
        {"3.1.1.6-lwsdisp",
         true,
         Lines({"OPTIONS sip:user@example.com SIP/2.0", "To: sip:user@example.com",
                "From: caller<sip:caller@example.com>;tag=323", "Max-Forwards: 70",
                "Call-ID: lwsdisp.1234abcd@funky.example.com", "CSeq: 60 OPTIONS",
                "Via: SIP/2.0/UDP funky.example.com;branch=z9hG4bKkdjuw", "l: 0", ""}),
         {{"Method", "OPTIONS"},
          {"FromURI", "sip:caller@example.com"},
          {"FromUser", "caller"},
          {"FromTag", "323"},
          {"ToUser", "user"},
          {"ToServer", "example.com"},
          {"ViaAddress", "funky.example.com"}}},
        {"3.1.1.9-semiuri",
         true,
         Lines({"OPTIONS sip:user;par=u%40example.net@example.com SIP/2.0", "To: sip:j_user@example.com",
                "From: sip:caller@example.org;tag=33242", "Max-Forwards: 3", "Call-ID: semiuri.0ha0isndaksdj",
                "CSeq: 8 OPTIONS", "Accept: application/sdp, application/pkcs7-mime,",
                "        multipart/mixed, multipart/signed,", "        message/sip, message/sipfrag",
                "Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bKkdjuw", "l: 0", ""}),
         {{"RequestURI", "sip:user;par=u%40example.net@example.com"},
          {"Method", "OPTIONS"},
          {"CSeq", "8"},
          {"FromTag", "33242"},
          {"ViaAddress", "192.0.2.1"}}},
        {"3.1.1.10-transports",
         true,
         Lines({"OPTIONS sip:user@example.com SIP/2.0", "To: sip:user@example.com",
                "From: <sip:caller@example.com>;tag=323", "Max-Forwards: 70",
                "Call-ID:  transports.kijh4akdnaqjkwendsasfdj", "Accept: application/sdp", "CSeq: 60 OPTIONS",
                "Via: SIP/2.0/UDP t1.example.com;branch=z9hG4bKkdjuw",
                "Via: SIP/2.0/SCTP t2.example.com;branch=z9hG4bKklasjdhf",
                "Via: SIP/2.0/TLS t3.example.com;branch=z9hG4bK2980unddj",
                "Via: SIP/2.0/UNKNOWN t4.example.com;branch=z9hG4bKasd0f3en",
                "Via: SIP/2.0/TCP t5.example.com;branch=z9hG4bK0a9idfnee", "l: 0", ""}),
         {{"CallID", "transports.kijh4akdnaqjkwendsasfdj"},
          {"ViaAddress", "t1.example.com"},
          {"ViaPort", "5060"},
          {"Via",
           "Via: SIP/2.0/UDP t1.example.com;branch=z9hG4bKkdjuw\r\n"
           "Via: SIP/2.0/SCTP t2.example.com;branch=z9hG4bKklasjdhf\r\n"
           "Via: SIP/2.0/TLS t3.example.com;branch=z9hG4bK2980unddj\r\n"
           "Via: SIP/2.0/UNKNOWN t4.example.com;branch=z9hG4bKasd0f3en\r\n"
           "Via: SIP/2.0/TCP t5.example.com;branch=z9hG4bK0a9idfnee\r\n"}}},
        {"3.1.1.12-unreason",
         true,
         Lines({"SIP/2.0 200 = 2**3 * 5**2 \xD0\xBD\xD0\xBE \xD1\x81\xD1\x82\xD0\xBE "
                "\xD0\xB4\xD0\xB5\xD0\xB2\xD1\x8F\xD0\xBD\xD0\xBE\xD1\x81\xD1\x82\xD0\xBE "
                "\xD0\xB4\xD0\xB5\xD0\xB2\xD1\x8F\xD1\x82\xD1\x8C - "
                "\xD0\xBF\xD1\x80\xD0\xBE\xD1\x81\xD1\x82\xD0\xBE"
                "\xD0\xB5",
                "Via: SIP/2.0/UDP 192.0.2.198;branch=z9hG4bK1324923",
                "Call-ID: unreason.1234ksdfak3j2erwedfsASdf", "CSeq: 35 INVITE",
                "From: sip:user@example.com;tag=11141343", "To: sip:user@example.edu;tag=2229",
                "Content-Length: 154", "Content-Type: application/sdp",
                "Contact: <sip:user@host198.example.com>", ""}) +
             TortureSdp("192.0.2.198", "192.0.2.198"),
         {{"Res", "200"},
          {"Method", "INVITE"},
          {"CSeq", "35"},
          {"ToTag", "2229"},
          {"FromTag", "11141343"},
          {"Contact", "sip:user@host198.example.com"},
          {"RtpAddress", "192.0.2.198"},
          {"RtpPort", "49217"},
          {"RequestURI", ""}}},
        {"3.1.1.13-noreason",
         true,
         Lines({"SIP/2.0 100 ", "Via: SIP/2.0/UDP 192.0.2.105;branch=z9hG4bK2398ndaoe",
                "Call-ID: noreason.asndj203insdf99223ndf", "CSeq: 35 INVITE",
                "From: <sip:user@example.com>;tag=39ansfi3", "To: <sip:user@example.edu>;tag=902jndnke3",
                "Content-Length: 0", "Contact: <sip:user@host105.example.com>", ""}),
         {{"Res", "100"},
          {"ResFullString", "SIP/2.0 100 "},
          {"Method", "INVITE"},
          {"ToTag", "902jndnke3"},
          {"ViaAddress", "192.0.2.105"}}},
        {"3.1.2.2-clerr",
         false,
         Lines({"INVITE sip:user@example.com SIP/2.0", "Max-Forwards: 80", "To: sip:j.user@example.com",
                "From: sip:caller@example.net;tag=93942939o2", "Contact: <sip:caller@hungry.example.net>",
                "Call-ID: clerr.0ha0isndaksdjweiafasdk3", "CSeq: 8 INVITE",
                "Via: SIP/2.0/UDP host5.example.com;branch=z9hG4bK-39234-23523",
                "Content-Type: application/sdp", "Content-Length: 9999", ""}) +
             TortureSdp("192.0.2.155", "192.0.2.155"),
         // The body is whatever follows the blank line; Content-Length is not read.
         {{"Method", "INVITE"}, {"RtpAddress", "192.0.2.155"}}},
        {"3.1.2.6-quotbal",
         false,
         Lines({"INVITE sip:user@example.com SIP/2.0", "To: \"Mr. J. User <sip:j.user@example.com>",
                "From: sip:caller@example.net;tag=93334", "Max-Forwards: 10", "Call-ID: quotbal.aksdj",
                "Contact: <sip:caller@host59.example.net>", "CSeq: 8 INVITE",
                "Via: SIP/2.0/UDP 192.0.2.59:5050;branch=z9hG4bKkdjuw39234", "Content-Type: application/sdp",
                "Content-Length: 152", ""}) +
             TortureSdp("192.0.2.15", "192.0.2.15"),
         {{"ViaAddress", "192.0.2.59"}, {"ViaPort", "5050"}}},
        {"3.1.2.7-ltgtruri",
         false,
         Lines({"INVITE <sip:user@example.com> SIP/2.0", "To: sip:user@example.com",
                "From: sip:caller@example.net;tag=39291", "Max-Forwards: 23", "Call-ID: ltgtruri.1@192.0.2.5",
                "CSeq: 1 INVITE", "Via: SIP/2.0/UDP 192.0.2.5", "Contact: <sip:caller@host5.example.net>",
                "Content-Type: application/sdp", "Content-Length: 159", ""}) +
             TortureSdp("192.0.2.5", "192.0.2.5"),
         {{"RequestURI", "<sip:user@example.com>"}, {"ViaAddress", "192.0.2.5"}}},
        {"3.1.2.8-lwsruri",
         false,
         Lines({"INVITE sip:user@example.com; lr SIP/2.0", "To: sip:user@example.com;tag=3xfe-9921883-z9f",
                "From: sip:caller@example.net;tag=231413434", "Max-Forwards: 5",
                "Call-ID: lwsruri.asdfasdoeoi2323-asdfwrn23-asd834rk423", "CSeq: 2130706432 INVITE",
                "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bKkdjuw2395",
                "Contact: <sip:caller@host1.example.net>", "Content-Type: application/sdp",
                "Content-Length: 159", ""}) +
             TortureSdp("192.0.2.1", "192.0.2.1"),
         {{"CSeq", "2130706432"}, {"ToTag", "3xfe-9921883-z9f"}}},
        {"3.1.2.16-badvers",
         false,
         Lines({"OPTIONS sip:t.watson@example.org SIP/7.0",
                "Via:     SIP/7.0/UDP c.example.com;branch=z9hG4bKkdjuw", "Max-Forwards:     70",
                "From:    A. Bell <sip:a.g.bell@example.com>;tag=qweoiqpe",
                "To:      T. Watson <sip:t.watson@example.org>", "Call-ID: badvers.31417@c.example.com",
                "CSeq:    1 OPTIONS", "l: 0", ""}),
         // No "SIP/2.0" on the start line: no request-URI.
         {{"RequestURI", ""}, {"Method", "OPTIONS"}, {"ViaAddress", "c.example.com"}}},
        {"3.1.2.17-mismatch01",
         false,
         Lines({"OPTIONS sip:user@example.com SIP/2.0", "To: sip:j.user@example.com",
                "From: sip:caller@example.net;tag=34525", "Max-Forwards: 6",
                "Call-ID: mismatch01.dj0234sxdfl3", "CSeq: 8 INVITE",
                "Via: SIP/2.0/UDP host.example.com;branch=z9hG4bKkdjuw", "l: 0", ""}),
         // The method always comes from CSeq.
         {{"Method", "INVITE"}, {"InviteUser", ""}}},
        {"3.1.2.19-bigcode",
         false,
         Lines({"SIP/2.0 4294967301 better not break the receiver",
                "Via: SIP/2.0/UDP 192.0.2.105;branch=z9hG4bK2398ndaoe",
                "Call-ID: bigcode.asdof3uj203asdnf3429uasdhfas3ehjasdfas9i", "CSeq: 353494 INVITE",
                "From: <sip:user@example.com>;tag=39ansfi3", "To: <sip:user@example.edu>;tag=902jndnke3",
                "Content-Length: 0", "Contact: <sip:user@host105.example.com>", ""}),
         {{"Res", "429"}, {"Method", "INVITE"}}},
    };
}

TEST(SipMessageTorture, Rfc4475MessagesParse) {
    for (const TTortureCase& c : TortureCases()) {
        const TSipMessage m(c.Input);
        EXPECT_EQ(m.Text, c.Input) << c.Name;
        if (c.Valid) {
            EXPECT_FALSE(m.Method.empty()) << c.Name;
        }
        ExpectFields(m, c.Expected, c.Name);
    }
}

// The bodies typed in above have exactly the length their Content-Length names.
TEST(SipMessageTorture, TypedBodiesMatchTheirContentLength) {
    const std::vector<std::pair<std::string, std::size_t>> lengths = {
        {"3.1.1.1-wsinv", 150}, {"3.1.1.3-esc01", 150}, {"3.1.1.12-unreason", 154}};
    for (const TTortureCase& c : TortureCases()) {
        for (const auto& [name, length] : lengths) {
            if (name == c.Name) {
                EXPECT_EQ(TSipMessage(c.Input).Sdp.size(), length) << name;
            }
        }
    }
}

}  // namespace
