// The engine replaying a real incoming call: the datagrams below were recorded from kamailio and baresip
// on loopback, so the dispatcher is checked against their exact header forms (Record-Route with ftag,
// two Via lines with received/rport, baresip's Contact user and SDP, an ACK carrying credentials).
#include "client/voice/SipEngine.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace vela::voice {
namespace {

// Recorded on loopback: baresip 1.0.0 (1002) calls 1001 through kamailio 5.6 on port 45641; the phone
// answered, baresip acknowledged, the phone hung up and baresip answered the BYE.
const char* const kRecordedInvite =
    "INVITE sip:1001@127.0.0.1:48997 SIP/2.0\r\n"
    "Record-Route: <sip:127.0.0.1:45641;lr;ftag=7c2058555741fc27>\r\n"
    "Via: SIP/2.0/UDP 127.0.0.1:45641;branch=z9hG4bKc04c.0dfa34fa0473a3887b6e817f1a55f14b.0\r\n"
    "Via: SIP/2.0/UDP 127.0.0.1:52286;received=127.0.0.1;branch=z9hG4bKd4e2d1f3a16465b5;rport=52286\r\n"
    "Contact: <sip:1002-0x5578ae9e9430@127.0.0.1:52286>\r\n"
    "Max-Forwards: 69\r\n"
    "To: <sip:1001@127.0.0.1:45641>\r\n"
    "From: <sip:1002@127.0.0.1:45641>;tag=7c2058555741fc27\r\n"
    "Call-ID: 716bb46a8a7ce9e7\r\n"
    "CSeq: 1500 INVITE\r\n"
    "User-Agent: baresip v1.0.0 (x86_64/linux)\r\n"
    "Allow: INVITE,ACK,BYE,CANCEL,OPTIONS,NOTIFY,SUBSCRIBE,INFO,MESSAGE,REFER\r\n"
    "Supported: gruu\r\n"
    "Content-Type: application/sdp\r\n"
    "Content-Length: 367\r\n"
    "\r\n"
    "v=0\r\n"
    "o=- 1383401608 1551917877 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "c=IN IP4 127.0.0.1\r\n"
    "t=0 0\r\n"
    "a=tool:baresip 1.0.0\r\n"
    "m=audio 53648 RTP/AVP 0 8 3 101\r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "a=rtpmap:8 PCMA/8000\r\n"
    "a=rtpmap:3 GSM/8000\r\n"
    "a=rtpmap:101 telephone-event/8000\r\n"
    "a=fmtp:101 0-15\r\n"
    "a=sendrecv\r\n"
    "a=label:1\r\n"
    "a=rtcp-rsize\r\n"
    "a=ssrc:1928935116 cname:sip:1002@127.0.0.1:45641\r\n"
    "a=minptime:20\r\n"
    "a=ptime:20\r\n";

const char* const kRecordedAck =
    "ACK sip:1001@127.0.0.1:48997 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 127.0.0.1:45641;branch=z9hG4bKc04c.3f77bb41f0932adef6b26276f80050cd.0\r\n"
    "Via: SIP/2.0/UDP 127.0.0.1:52286;received=127.0.0.1;branch=z9hG4bKa275a8c7b41315b5;rport=52286\r\n"
    "Max-Forwards: 69\r\n"
    "Proxy-Authorization: Digest username=\"1002\", realm=\"sip-probe.test\", "
    "nonce=\"ax3zWWsd8i27b6eszms9Gp8+AwLTaSe3\", uri=\"sip:1001@127.0.0.1:48997\", "
    "response=\"16f44eb45b61f651f7db75c0bba9c671\", cnonce=\"8de07feb0dd6a2f0\", qop=auth, nc=00000002\r\n"
    "To: <sip:1001@127.0.0.1:45641>;tag=358AB7C4D\r\n"
    "From: <sip:1002@127.0.0.1:45641>;tag=7c2058555741fc27\r\n"
    "Call-ID: 716bb46a8a7ce9e7\r\n"
    "CSeq: 1500 ACK\r\n"
    "User-Agent: baresip v1.0.0 (x86_64/linux)\r\n"
    "Content-Length: 0\r\n"
    "\r\n";

const char* const kRecordedByeOk =
    "SIP/2.0 200 OK\r\n"
    "Via: SIP/2.0/UDP 127.0.0.1:48997;received=127.0.0.1;rport=48997;branch=z9hG4bKB219C4126C\r\n"
    "To: <sip:1002@127.0.0.1:45641>;tag=7c2058555741fc27\r\n"
    "From: <sip:1001@127.0.0.1:45641>;tag=358AB7C4D\r\n"
    "Call-ID: 716bb46a8a7ce9e7\r\n"
    "CSeq: 4 BYE\r\n"
    "Server: baresip v1.0.0 (x86_64/linux)\r\n"
    "Content-Length: 0\r\n"
    "\r\n";

struct Sent {
    std::string data, ip;
    int port;
};

std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find("\r\n"));
}

TEST(RecordedCall, BaresipCallsThroughKamailioAndWeAnswerAndHangUp) {
    auto handler = std::make_shared<TSipEventHandlerBase>();
    auto engine = CreateSipEngine(0);
    engine->SetEventHandler(handler);
    std::mutex lock;
    std::vector<Sent> sent;
    engine->SetSendHook([&](const std::string& data, const std::string& ip, int port) {
        std::lock_guard guard(lock);
        sent.push_back({data, ip, port});
    });
    auto take = [&] {
        std::lock_guard guard(lock);
        return std::exchange(sent, {});
    };
    engine->SetActive(true);
    auto account = engine->AddAccount("", "127.0.0.1:45641", "", "secret1001", "1001");
    account->SetLocalIP("127.0.0.1");
    account->SetLocalPort(48997);

    engine->ReceiveDatagram(kRecordedInvite);
    auto provisional = take();
    ASSERT_EQ(provisional.size(), 2u);
    const std::string vias =
        "Via: SIP/2.0/UDP 127.0.0.1:45641;branch=z9hG4bKc04c.0dfa34fa0473a3887b6e817f1a55f14b.0\r\n"
        "Via: SIP/2.0/UDP 127.0.0.1:52286;received=127.0.0.1;branch=z9hG4bKd4e2d1f3a16465b5;rport=52286\r\n";
    for (const auto& s : provisional) {
        EXPECT_EQ(s.ip, "127.0.0.1");
        EXPECT_EQ(s.port, 45641);
        EXPECT_NE(s.data.find(vias), std::string::npos) << s.data;
        EXPECT_NE(s.data.find("Record-Route: <sip:127.0.0.1:45641;lr;ftag=7c2058555741fc27>\r\n"),
                  std::string::npos);
        EXPECT_NE(s.data.find("CSeq: 1500 INVITE\r\n"), std::string::npos);
    }
    EXPECT_EQ(FirstLine(provisional[0].data), "SIP/2.0 100 Trying");
    EXPECT_EQ(FirstLine(provisional[1].data), "SIP/2.0 180 Ringing");

    auto calls = engine->GetCalls();
    ASSERT_EQ(calls.size(), 1u);
    auto call = calls.front();
    EXPECT_EQ(call->GetRemoteUser(), "1002");
    EXPECT_EQ(call->GetRemoteTarget(), "sip:1002-0x5578ae9e9430@127.0.0.1:52286");
    EXPECT_EQ(call->GetRemoteRtpAddress(), "127.0.0.1");
    EXPECT_EQ(call->GetRemoteRtpPort(), 53648);
    EXPECT_EQ(call->GetAudioCodec(), 0);

    call->SetState(csRinging);
    engine->Answer(call);
    auto answer = take();
    ASSERT_EQ(answer.size(), 1u);
    const std::string& ok = answer[0].data;
    EXPECT_EQ(FirstLine(ok), "SIP/2.0 200 OK");
    EXPECT_NE(ok.find(vias), std::string::npos);
    EXPECT_NE(ok.find("To: <sip:1001@127.0.0.1:45641>;tag=" + call->GetLocalTag() + "\r\n"),
              std::string::npos);
    EXPECT_NE(ok.find("From: <sip:1002@127.0.0.1:45641>;tag=7c2058555741fc27\r\n"), std::string::npos);
    EXPECT_NE(ok.find("Contact: <sip:1001@127.0.0.1:48997>\r\n"), std::string::npos);
    EXPECT_NE(ok.find("m=audio " + std::to_string(call->GetLocalRtpPort()) + " RTP/AVP 0 101\r\n"),
              std::string::npos);

    engine->ReceiveDatagram(kRecordedAck);  // ACK needs no answer
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(call->GetState(), csActive);

    engine->HangUp(call);
    auto bye = take();
    ASSERT_EQ(bye.size(), 1u);
    EXPECT_EQ(FirstLine(bye[0].data), "BYE sip:1002-0x5578ae9e9430@127.0.0.1:52286 SIP/2.0");
    EXPECT_NE(bye[0].data.find("Route: <sip:127.0.0.1:45641;lr;ftag=7c2058555741fc27>\r\n"),
              std::string::npos);
    EXPECT_EQ(bye[0].port, 45641) << "in-dialog requests go through the registrar";

    engine->ReceiveDatagram(kRecordedByeOk);
    EXPECT_EQ(call->GetState(), csInactive);
    EXPECT_TRUE(engine->GetCalls().empty());
    engine->SetActive(false);
}

}  // namespace
}  // namespace vela::voice
