// The engine's dispatch decisions without a network: every outgoing datagram is captured by the send hook
// and the far side's messages are injected as recorded text, so registration and call state machines run
// through tables of message sequences.
#include "sipengine_engine_fixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace vela::voice {
namespace {

using namespace engine_test;

// The REGISTER takes number 1 and the next request of any kind, here an INVITE, takes 2, so
// numbering is shared across the engine and not kept per dialog. The INVITE goes to the
// registrar's host at 5060, since the account's server names no port.
TEST_F(EngineTest, RequestsAreNumberedAcrossTheEngineFromOne) {
    std::string reg = Register();
    EXPECT_EQ(Header(reg, "CSeq"), "1 REGISTER");
    engine->MakeCall(account, "1002", -1, -1);
    EXPECT_EQ(Header(Last().data, "CSeq"), "2 INVITE");
    EXPECT_EQ(Last().ip, "192.0.2.1");
    EXPECT_EQ(Last().port, 5060);
}

TEST_F(EngineTest, RegistrationFollowsTheAnswersItGets) {
    // Each case gives the answers the registrar sends in order, the account state expected
    // afterwards, the counts of Registered and Unregistered events, and how many REGISTER requests
    // go out in all.
    struct Case {
        const char* name;
        std::vector<std::string> answers;
        TAccountState state;
        int registered, unregistered, registersSent;
    } cases[] = {
        {"ok", {"200 OK"}, rsConnected, 1, 0, 1},
        {"401 then ok", {"401 Unauthorized", "200 OK"}, rsConnected, 1, 0, 2},
        {"407 then ok", {"407 Proxy Authentication Required", "200 OK"}, rsConnected, 1, 0, 2},
        {"challenged twice",
         {"407 Proxy Authentication Required", "407 Proxy Authentication Required"},
         rsDisconnected,
         0,
         1,
         2},
        {"wrong password: 401 twice", {"401 Unauthorized", "401 Unauthorized"}, rsDisconnected, 0, 1, 2},
        {"service unavailable", {"503 Service Unavailable"}, rsDisconnected, 0, 1, 1},
        {"provisional only", {"100 Trying"}, rsConnecting, 0, 0, 1},
        {"forbidden after challenge", {"401 Unauthorized", "403 Forbidden"}, rsDisconnected, 0, 1, 2},
    };
    for (const auto& c : cases) {
        // Rebuilds the fixture for each case so that event counts and sequence numbers start over;
        // the following TakeSent drops whatever SetUp itself sent.
        TearDown();
        events = std::make_shared<Recorder>();
        SetUp();
        TakeSent();
        std::string request = Register();
        for (const auto& answer : c.answers) {
            // Only 4xx answers other than 403 carry a challenge: "401 Unauthorized" gets
            // WWW-Authenticate, "407 ..." gets Proxy-Authenticate, and "403 Forbidden", "503 ..."
            // and "100 Trying" get no extra header.
            std::string challenge =
                answer[0] == '4' && answer[2] != '3'
                    ? std::string(answer.substr(0, 3) == "401" ? "WWW" : "Proxy") +
                          "-Authenticate: Digest realm=\"sip-probe.test\", nonce=\"n1\", qop=\"auth\"\r\n"
                    : std::string();
            engine->ReceiveDatagram(Respond(request, answer, challenge));
            // Each answer replies to the request sent last, so after a challenge the next answer
            // meets the re-sent REGISTER.
            request = Last().data;
        }
        int registers = 0;
        for (const auto& s : TakeSent())
            registers += FirstLine(s.data).rfind("REGISTER ", 0) == 0;
        EXPECT_EQ(account->GetState(), c.state) << c.name;
        EXPECT_EQ(events->Count("Registered"), c.registered) << c.name;
        EXPECT_EQ(events->Count("Unregistered"), c.unregistered) << c.name;
        EXPECT_EQ(registers, c.registersSent) << c.name;
    }
}

TEST_F(EngineTest, ChallengedRegisterCarriesCredentialsANewTagAndTheNextNumber) {
    std::string first = Register();
    // A 407 makes the engine send the REGISTER again at once. The checks below hold it to the same
    // Call-ID with CSeq 2, a new From tag, a new Via branch, and credentials that start with the
    // user and the challenge's realm.
    engine->ReceiveDatagram(
        Respond(first, "407 Proxy Authentication Required",
                "Proxy-Authenticate: Digest realm=\"sip-probe.test\", nonce=\"abc\"\r\n"));
    std::string second = Last().data;
    EXPECT_EQ(Header(second, "CSeq"), "2 REGISTER");
    EXPECT_EQ(Header(second, "Call-ID"), Header(first, "Call-ID"));
    EXPECT_NE(Header(second, "From"), Header(first, "From")) << "a new From tag";
    EXPECT_NE(Header(second, "Via"), Header(first, "Via")) << "a new branch";
    EXPECT_EQ(
        Header(second, "Proxy-Authorization").rfind("Digest username=\"1001\",realm=\"sip-probe.test\"", 0),
        0u);
}

// Deactivation keeps the engine listening until the registrar has confirmed the unregistration,
// answering its challenge on the way, whether the phone unregistered just before or the deactivation
// unregisters itself; a registrar that never answers holds it up only for a short while.
TEST_F(EngineTest, DeactivationCompletesAChallengedUnregistration) {
    // Both rounds run on a freshly built fixture and first reach rsConnected with a 200 to the
    // REGISTER.
    for (bool phoneUnregistersFirst : {true, false}) {
        SCOPED_TRACE(phoneUnregistersFirst ? "phone unregisters first" : "deactivation unregisters");
        TearDown();
        events = std::make_shared<Recorder>();
        SetUp();
        engine->ReceiveDatagram(Respond(Register(), "200 OK"));
        ASSERT_EQ(account->GetState(), rsConnected);
        TakeSent();
        // An unregistration is a REGISTER whose Contact is "*".
        auto isUnregistration = [](const std::string& m) {
            return FirstLine(m).rfind("REGISTER ", 0) == 0 && Header(m, "Contact") == "*";
        };
        // In one round the phone's Disconnect sends the unregistration; in the other,
        // SetActive(false) must send it itself.
        if (phoneUnregistersFirst) engine->Disconnect(account);
        // SetActive(false) runs on its own thread because it waits for the registrar's answer,
        // which this thread delivers through ReceiveDatagram; calling it here would leave no one
        // to deliver that answer.
        std::thread deactivation([this] { engine->SetActive(false); });
        // Waits up to 500 times 2 ms, about one second, for the unregistration to be the latest
        // datagram sent.
        for (int i = 0; i < 500 && !isUnregistration(Last().data); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const std::string plain = Last().data;
        ASSERT_TRUE(isUnregistration(plain)) << plain;
        // The registrar's challenge comes back after a round trip, once the deactivation is waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        engine->ReceiveDatagram(
            Respond(plain, "401 Unauthorized",
                    "WWW-Authenticate: Digest realm=\"sip-probe.test\", nonce=\"n9\"\r\n"));
        const std::string answered = Last().data;
        // The challenged unregistration is sent once more with Authorization, still with Contact
        // "*" and Expires 0.
        EXPECT_TRUE(isUnregistration(answered)) << answered;
        EXPECT_EQ(Header(answered, "Expires"), "0");
        EXPECT_EQ(Header(answered, "Authorization").rfind("Digest username=\"1001\"", 0), 0u) << answered;
        // This 200 completes the unregistration that the deactivation is waiting for, which lets
        // join return.
        engine->ReceiveDatagram(Respond(answered, "200 OK"));
        deactivation.join();
        EXPECT_EQ(account->GetState(), rsDisconnected);
        EXPECT_EQ(events->Count("Unregistered"), 1);
        EXPECT_FALSE(engine->GetActive());
    }
    // Nobody answers: the deactivation still ends.
    TearDown();
    SetUp();
    engine->ReceiveDatagram(Respond(Register(), "200 OK"));
    engine->Disconnect(account);
    // With no answer coming, this call on the test thread must still return once the engine's wait
    // runs out.
    engine->SetActive(false);
    EXPECT_FALSE(engine->GetActive());
}

TEST_F(EngineTest, ServerPortGoesToTheDestinationNotTheRequestUri) {
    auto other = engine->AddAccount("", "192.0.2.1:5080", "", "pw", "1002");
    engine->ConnectAccount(other);
    EXPECT_EQ(Last().port, 5080);
    EXPECT_EQ(FirstLine(Last().data), "REGISTER sip:192.0.2.1 SIP/2.0");
}

TEST_F(EngineTest, StunAnswerMovesTheAccountOnToRegister) {
    // An account with a STUN server first sends a 20-byte binding request to that server instead
    // of a REGISTER, and waits in rsStunRequest.
    auto stunned = engine->AddAccount("192.0.2.50:3479", "192.0.2.1", "", "pw", "1003");
    stunned->SetLocalIP("10.1.1.1");
    engine->RegisterAccount(stunned);
    Sent request = Last();
    ASSERT_EQ(request.data.size(), 20u);
    EXPECT_EQ(request.ip, "192.0.2.50");
    EXPECT_EQ(request.port, 3479);
    EXPECT_EQ(stunned->GetState(), rsStunRequest);
    // Bytes 8 to 19 of the request are its transaction ID, which the answer must echo for the
    // engine to match it.
    const std::string id = request.data.substr(8, 12);
    // Builds a success response with type 0x0101, a 16-bit attribute length whose high byte is
    // zero (so attributes stay under 256 bytes), then the cookie, the ID and the attributes.
    auto answer = [&](const std::string& attributes) {
        std::string d("\x01\x01", 2);
        d.push_back(0);
        d.push_back(static_cast<char>(attributes.size()));
        return d + std::string("\x21\x12\xA4\x42", 4) + id + attributes;
    };
    // MAPPED-ADDRESS 203.0.113.7:40000
    engine->ReceiveDatagram(answer(std::string("\x00\x01\x00\x08\x00\x01\x9c\x40\xcb\x00\x71\x07", 12)));
    EXPECT_EQ(stunned->GetState(), rsConnecting);
    EXPECT_EQ(stunned->GetMappedLocalIP(), "203.0.113.7");
    // The REGISTER sent after the answer advertises the mapped address in its Contact.
    EXPECT_NE(Header(Last().data, "Contact").find("<sip:1003@203.0.113.7:"), std::string::npos);

    // An answer without any address still moves on; the local address stays in use.
    auto plain = engine->AddAccount("192.0.2.50:3479", "192.0.2.1", "", "pw", "1004");
    plain->SetLocalIP("10.1.1.2");
    engine->RegisterAccount(plain);
    std::string plainId = Last().data.substr(8, 12);
    // A success header whose length covers a single 8-byte attribute that carries no address.
    std::string d("\x01\x01\x00\x08\x21\x12\xA4\x42", 8);
    engine->ReceiveDatagram(d + plainId +
                            std::string("\x80\x22\x00\x04"
                                        "abcd",
                                        8));
    EXPECT_EQ(plain->GetState(), rsConnecting);
    EXPECT_EQ(plain->GetMappedLocalIP(), "10.1.1.2");
    // With no mapped address, the local URI keeps the configured local IP.
    EXPECT_EQ(plain->GetLocalURI().rfind("sip:1004@10.1.1.2:", 0), 0u);
}

TEST_F(EngineTest, NonSipDataAndGarbageAreIgnored) {
    Register();
    TakeSent();
    // None of these gets an answer or makes a call: a keep-alive, a bare STUN header, a response
    // that matches no transaction, two requests without Via, From or To, and 3000 zero bytes.
    for (const std::string& junk :
         {std::string("\r\n\r\n"), std::string("\x01\x01\x00\x00", 4), std::string("SIP/2.0 200 OK\r\n\r\n"),
          std::string("BYE sip:x SIP/2.0\r\nCSeq: 1 BYE\r\nCall-ID: nobody\r\n\r\n"),
          std::string("INVITE sip:192.0.2.10 SIP/2.0\r\nCSeq: 1 INVITE\r\nCall-ID: nouser\r\n\r\n"),
          std::string(3000, '\0')}) {
        engine->ReceiveDatagram(junk);
    }
    EXPECT_TRUE(TakeSent().empty());
    EXPECT_TRUE(engine->GetCalls().empty());
}

// With the range 22000 to 24000 the test expects even ports from 22000 to 23996: (23996 - 22000) /
// 2 + 1 = 999 ports, so the 1000th call finds none.
TEST_F(EngineTest, RtpPortsAreEvenInRangeAndRunOut) {
    auto* impl = engine.get();
    impl->SetRtpPortMin(22000);
    impl->SetRtpPortMax(24000);
    std::set<int> ports;
    for (int i = 0; i < 999; ++i) {
        auto call = engine->MakeCall(account, "1002", -1, -1);
        int port = call->GetLocalRtpPort();
        EXPECT_EQ(port % 2, 0);
        EXPECT_GE(port, 22000);
        EXPECT_LE(port, 23996);
        ports.insert(port);
    }
    // All 999 ports are distinct, so no port is handed to two live calls.
    EXPECT_EQ(ports.size(), 999u);
    try {
        engine->MakeCall(account, "1002", -1, -1);
        ADD_FAILURE() << "no port was left";
    } catch (const ESipError& e) {
        EXPECT_STREQ(e.what(), "No local UDP port numbers available.");
    }
    auto calls = engine->GetCalls();
    // The port of a removed call is handed out again to the very next call.
    int freed = calls.front()->GetLocalRtpPort();
    engine->RemoveCall(calls.front());
    EXPECT_EQ(engine->MakeCall(account, "1002", -1, -1)->GetLocalRtpPort(), freed);
}

TEST_F(EngineTest, OutgoingCallThroughChallengeRingingAnswerAndRetransmittedOk) {
    auto call = engine->MakeCall(account, "1002", -1, -1);
    std::string invite = Last().data;
    TakeSent();
    EXPECT_EQ(call->GetState(), csConnecting);
    engine->ReceiveDatagram(Respond(invite, "407 Proxy Authentication Required",
                                    "Proxy-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth\"\r\n"));
    // After the 407 the engine sends an ACK for the challenged INVITE and then the INVITE again,
    // with the same Call-ID and From, a new Via branch, CSeq 2 and credentials.
    auto afterChallenge = TakeSent();
    ASSERT_EQ(afterChallenge.size(), 2u);
    EXPECT_EQ(FirstLine(afterChallenge[0].data), "ACK sip:1002@192.0.2.1 SIP/2.0");
    std::string authInvite = afterChallenge[1].data;
    EXPECT_EQ(FirstLine(authInvite), "INVITE sip:1002@192.0.2.1 SIP/2.0");
    EXPECT_EQ(Header(authInvite, "Call-ID"), Header(invite, "Call-ID"));
    EXPECT_EQ(Header(authInvite, "From"), Header(invite, "From"));
    EXPECT_NE(Header(authInvite, "Via"), Header(invite, "Via"));
    EXPECT_EQ(Header(authInvite, "CSeq"), "2 INVITE");
    EXPECT_FALSE(Header(authInvite, "Proxy-Authorization").empty());
    EXPECT_EQ(call->GetState(), csAutConnecting);

    engine->ReceiveDatagram(Respond(authInvite, "180 Ringing", "Contact: <sip:1002@192.0.2.20:5082>\r\n"));
    // A second 180 gives a second RingBack but changes nothing else.
    engine->ReceiveDatagram(Respond(authInvite, "180 Ringing", "Contact: <sip:1002@192.0.2.20:5082>\r\n"));
    EXPECT_EQ(events->Count("RingBack"), 2) << "one ring-back per 180";
    EXPECT_EQ(call->GetState(), csRinging);
    EXPECT_FALSE(call->GetActive());

    std::string ok = Respond(authInvite, "200 OK", "Contact: <sip:1002@192.0.2.20:5082>\r\n", kAnswerSdp);
    // The 200's To tag differs from the 180's: the tag of the 180 stays.
    const std::string& okOtherTag = ok;  // Respond tags it far200
    TakeSent();
    engine->ReceiveDatagram(okOtherTag);
    EXPECT_EQ(call->GetState(), csActive);
    // The dialog keeps the To tag first learned from the 180.
    EXPECT_EQ(call->GetRemoteTag(), "far180");
    EXPECT_EQ(call->GetAudioCodec(), 0) << "our first codec that the answer lists";
    EXPECT_EQ(call->GetRemoteRtpAddress(), "192.0.2.20");
    EXPECT_EQ(call->GetRemoteRtpPort(), 30000);
    EXPECT_TRUE(call->GetActive());
    EXPECT_EQ(events->Count("Connect"), 1);
    EXPECT_EQ(events->Count("AudioOpen"), 1);
    // The ACK goes to the 200's Contact, not to the registrar.
    EXPECT_EQ(FirstLines(), Lines{"ACK sip:1002@192.0.2.20:5082 SIP/2.0"});

    engine->ReceiveDatagram(okOtherTag);  // the far end did not see our ACK
    // The repeated 200 is acknowledged again, but it raises no second Connect or AudioOpen.
    EXPECT_EQ(FirstLines(), Lines{"ACK sip:1002@192.0.2.20:5082 SIP/2.0"});
    EXPECT_EQ(events->Count("Connect"), 1);
    EXPECT_EQ(events->Count("AudioOpen"), 1);
}

TEST_F(EngineTest, SecondChallengeOrAFinalErrorEndsTheOutgoingCall) {
    // Each case lists the answers, in order, and the reason the call should end with, which is the
    // final status code.
    struct Case {
        std::vector<std::string> answers;
        std::string reason;
    } cases[] = {
        {{"407 Proxy Authentication Required", "407 Proxy Authentication Required"}, "407"},
        {{"486 Busy Here"}, "486"},
        {{"407 Proxy Authentication Required", "404 Not Found"}, "404"},
        {{"403 Forbidden"}, "403"},
    };
    for (const auto& c : cases) {
        auto call = engine->MakeCall(account, "1002", -1, -1);
        // Each answer replies to the latest datagram, so the second answer meets the authenticated
        // re-INVITE. The challenge header rides on every answer but only counts on a 407.
        for (const auto& answer : c.answers)
            engine->ReceiveDatagram(
                Respond(Last().data, answer, "Proxy-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n"));
        EXPECT_EQ(call->GetState(), csInactive) << c.reason;
        EXPECT_EQ(call->GetReason(), c.reason);
        // Every final failure is acknowledged, and the call leaves the engine's list.
        EXPECT_EQ(FirstLine(Last().data).substr(0, 4), "ACK ") << c.reason;
        EXPECT_TRUE(engine->GetCalls().empty()) << c.reason;
    }
    // One Disconnect for each of the four cases, all run on the same engine.
    EXPECT_EQ(events->Count("Disconnect"), 4);
}

TEST_F(EngineTest, EarlyMediaStartsOn183WithoutRingBack) {
    auto call = engine->MakeCall(account, "1002", -1, -1);
    // A 183 with SDP starts media, so GetActive is true while the state is csRinging and no
    // RingBack is raised.
    engine->ReceiveDatagram(Respond(Last().data, "183 Session Progress", {}, kAnswerSdp));
    EXPECT_EQ(call->GetState(), csRinging);
    EXPECT_TRUE(call->GetActive());
    EXPECT_EQ(events->Count("RingBack"), 0);
}

TEST_F(EngineTest, HangingUpBeforeAnswerSendsCancelWithTheInviteNumber) {
    auto call = engine->MakeCall(account, "1002", -1, -1);
    std::string invite = Last().data;
    engine->ReceiveDatagram(Respond(invite, "100 Trying"));
    engine->HangUp(call);
    std::string cancel = Last().data;
    EXPECT_EQ(FirstLine(cancel), "CANCEL sip:1002@192.0.2.1 SIP/2.0");
    // A CANCEL reuses the INVITE's number 1 and its Via, branch included.
    EXPECT_EQ(Header(cancel, "CSeq"), "1 CANCEL");
    EXPECT_EQ(Header(cancel, "Via"), Header(invite, "Via")) << "the INVITE's Via";
    engine->ReceiveDatagram(Respond(cancel, "200 canceling"));
    EXPECT_EQ(call->GetState(), csInactive);
    // The 487 that ends the INVITE after the CANCEL raises no second Disconnect.
    engine->ReceiveDatagram(Respond(invite, "487 Request Terminated"));
    EXPECT_EQ(events->Count("Disconnect"), 1);
}

TEST_F(EngineTest, IncomingInviteAndItsRetransmissionsMakeOneCall) {
    Register();
    TakeSent();
    // The second argument is the INVITE's CSeq number.
    engine->ReceiveDatagram(IncomingInvite("in-1", 101));
    auto sentNow = TakeSent();
    ASSERT_EQ(sentNow.size(), 2u);
    EXPECT_EQ(FirstLine(sentNow[0].data), "SIP/2.0 100 Trying");
    EXPECT_EQ(FirstLine(sentNow[1].data), "SIP/2.0 180 Ringing");
    EXPECT_EQ(sentNow[1].ip, "192.0.2.1");
    EXPECT_EQ(sentNow[1].port, 5070) << "to the first Via";
    ASSERT_EQ(engine->GetCalls().size(), 1u);
    auto call = engine->GetCalls().front();
    EXPECT_EQ(call->GetCallType(), ctIncoming);
    EXPECT_EQ(call->GetRemoteUser(), "1002");
    EXPECT_EQ(call->GetAudioCodec(), 0);
    EXPECT_EQ(call->GetRemoteRtpPort(), 31000);

    engine->ReceiveDatagram(IncomingInvite("in-1", 101));  // the registrar retransmits
    // The retransmission gets the same two responses again, but no second call and no second
    // Invite event.
    EXPECT_EQ(FirstLines(), (Lines{"SIP/2.0 100 Trying", "SIP/2.0 180 Ringing"}));
    EXPECT_EQ(engine->GetCalls().size(), 1u);
    EXPECT_EQ(events->Count("Invite"), 1);

    // The test moves the call to csRinging itself before answering it.
    call->SetState(csRinging);
    engine->Answer(call);
    std::string ok = Last().data;
    EXPECT_EQ(FirstLine(ok), "SIP/2.0 200 OK");
    // The 200's SDP offers the call's local RTP port with codecs 0 and 101 only.
    EXPECT_NE(ok.find("m=audio " + std::to_string(call->GetLocalRtpPort()) + " RTP/AVP 0 101"),
              std::string::npos);
    TakeSent();
    engine->ReceiveDatagram(IncomingInvite("in-1", 101));  // our 200 was lost
    auto again = TakeSent();
    ASSERT_EQ(again.size(), 1u);
    // The lost 200 is sent again unchanged; the state stays csActive and the session number stays
    // 0.
    EXPECT_EQ(again[0].data, ok) << "answered again as the first time";
    EXPECT_EQ(call->GetState(), csActive);
    EXPECT_EQ(call->GetSessionNo(), 0);
}

TEST_F(EngineTest, IncomingInviteWithoutUserOrCommonCodecMakesNoCall) {
    Register();
    TakeSent();
    std::string noUser = IncomingInvite("in-2", 1);
    // Replaces the Request-URI with one that has no user part; such an INVITE gets no answer at
    // all.
    noUser.replace(0, noUser.find(" SIP/2.0"), "INVITE sip:192.0.2.10:5075");
    engine->ReceiveDatagram(noUser);
    EXPECT_TRUE(TakeSent().empty());
    // None of the codecs 9 and 18 is among the engine's own, so the INVITE is refused with 488 and
    // no call or event follows.
    engine->ReceiveDatagram(IncomingInvite("in-3", 1, "9 18 101"));
    EXPECT_EQ(FirstLines(), Lines{"SIP/2.0 488 Not Acceptable Here"});
    EXPECT_TRUE(engine->GetCalls().empty());
    EXPECT_EQ(events->Count("Invite"), 0);
}

TEST_F(EngineTest, CancelOfARingingCallAndItsRetransmission) {
    Register();
    engine->ReceiveDatagram(IncomingInvite("in-4", 7));
    engine->GetCalls().front()->SetState(csRinging);
    TakeSent();
    // The CANCEL has the INVITE's Call-ID and the same CSeq number 7.
    std::string cancel = InDialogRequest("CANCEL", "in-4", 7);
    engine->ReceiveDatagram(cancel);
    // The CANCEL gets a 200 and the INVITE a 487, and the call is removed.
    EXPECT_EQ(FirstLines(), (Lines{"SIP/2.0 200 OK", "SIP/2.0 487 Request terminated"}));
    EXPECT_EQ(events->Count("Disconnect"), 1);
    EXPECT_TRUE(engine->GetCalls().empty());
    engine->ReceiveDatagram(cancel);
    // A repeated CANCEL gets only a 200; there is no call left to end.
    EXPECT_EQ(FirstLines(), Lines{"SIP/2.0 200 OK"});
    engine->ReceiveDatagram(IncomingInvite("in-4", 7));  // a late INVITE copy does not ring again
    EXPECT_TRUE(TakeSent().empty());
    EXPECT_EQ(events->Count("Disconnect"), 1);
    EXPECT_EQ(events->Count("Invite"), 1);
}

TEST_F(EngineTest, ByeAndItsRetransmissionEndTheCallOnce) {
    Register();
    engine->ReceiveDatagram(IncomingInvite("in-5", 1));
    auto call = engine->GetCalls().front();
    call->SetState(csRinging);
    engine->Answer(call);
    TakeSent();
    std::string bye = InDialogRequest("BYE", "in-5", 2);
    // The BYE has number 2, after the INVITE's 1.
    engine->ReceiveDatagram(bye);
    auto first = TakeSent();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(FirstLine(first[0].data), "SIP/2.0 200 OK");
    EXPECT_EQ(first[0].port, 5070);
    engine->ReceiveDatagram(bye);
    auto second = TakeSent();
    ASSERT_EQ(second.size(), 1u);
    // The repeated BYE gets an identical 200, while Disconnect and AudioClose stay at one each.
    EXPECT_EQ(second[0].data, first[0].data);
    EXPECT_EQ(events->Count("Disconnect"), 1);
    EXPECT_EQ(events->Count("AudioClose"), 1);
    engine->ReceiveDatagram(InDialogRequest("BYE", "never-seen", 3));
    EXPECT_EQ(FirstLines(), Lines{"SIP/2.0 481 Call/Transaction Does Not Exist"})
        << "a BYE for an unknown dialog is refused";
}

TEST_F(EngineTest, ReInviteIsAnsweredWhenActiveAndWhenHeld) {
    Register();
    engine->ReceiveDatagram(IncomingInvite("in-6", 1));
    auto call = engine->GetCalls().front();
    call->SetState(csRinging);
    engine->Answer(call);
    TakeSent();
    std::string reinvite = IncomingInvite("in-6", 2);
    // Swaps the To header for one with a tag (24 is the length of the text replaced), which makes
    // this an in-dialog re-INVITE with CSeq 2.
    reinvite.replace(reinvite.find("To: <sip:1001@192.0.2.1>"), 24, "To: <sip:1001@192.0.2.1>;tag=x");
    engine->ReceiveDatagram(reinvite);
    auto answer = TakeSent();
    ASSERT_EQ(answer.size(), 1u);
    // The answer's SDP origin carries version 1, the session number moved up from 0 by the
    // re-INVITE.
    EXPECT_NE(answer[0].data.find("o=- " + std::to_string(call->GetSessionID()) + " 1 IN IP4"),
              std::string::npos);
    engine->ReceiveDatagram(reinvite);  // retransmitted: same answer, no new session version
    EXPECT_EQ(call->GetSessionNo(), 1);
    EXPECT_EQ(TakeSent().at(0).data, answer[0].data);

    engine->Hold(call);
    EXPECT_EQ(call->GetState(), csHold);
    EXPECT_NE(Last().data.find("c=IN IP4 0.0.0.0"), std::string::npos);
    EXPECT_NE(Last().data.find("a=sendonly"), std::string::npos);
    TakeSent();
    // While we hold, the far end's re-INVITE is answered too; our answer keeps the hold.
    engine->ReceiveDatagram(IncomingInvite("in-6", 3));
    auto held = TakeSent();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(FirstLine(held[0].data), "SIP/2.0 200 OK");
    EXPECT_NE(held[0].data.find("a=sendonly\r\n"), std::string::npos);
    EXPECT_EQ(call->GetState(), csHold);
}

TEST_F(EngineTest, NotifyDuringTransferEndsTheCallWithBye) {
    auto call = engine->MakeCall(account, "1002", -1, -1);
    std::string invite = Last().data;
    // A 200 straight after the INVITE, with no 180, makes the call active.
    engine->ReceiveDatagram(Respond(invite, "200 OK", "Contact: <sip:1002@192.0.2.20:5082>\r\n", kAnswerSdp));
    // The REFER goes to the far end's Contact and names the target at the registrar's host in
    // Refer-To.
    engine->TransferCall(call, "1003");
    std::string refer = Last().data;
    EXPECT_EQ(FirstLine(refer), "REFER sip:1002@192.0.2.20:5082 SIP/2.0");
    EXPECT_EQ(Header(refer, "Refer-To"), "<sip:1003@192.0.2.1>");
    EXPECT_EQ(call->GetState(), csTransferring);
    TakeSent();
    // The target is being called: our leg stays.
    engine->ReceiveDatagram(
        InDialogRequest("NOTIFY", Header(invite, "Call-ID"), 4, "SIP/2.0 100 Trying\r\n"));
    EXPECT_EQ(FirstLines(), Lines{"SIP/2.0 200 OK"});
    EXPECT_EQ(call->GetState(), csTransferring);
    // The target answered: our leg ends.
    std::string notify = InDialogRequest("NOTIFY", Header(invite, "Call-ID"), 5, "SIP/2.0 200 OK\r\n");
    // A 200 in the body makes the engine answer the NOTIFY and then send a BYE on our leg.
    engine->ReceiveDatagram(notify);
    auto lines = FirstLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "SIP/2.0 200 OK");
    EXPECT_EQ(lines[1], "BYE sip:1002@192.0.2.20:5082 SIP/2.0");
    EXPECT_EQ(call->GetState(), csInactive);
    EXPECT_TRUE(engine->GetCalls().empty());
    // Once the call is gone, a NOTIFY is still answered with 200, and no second Disconnect
    // follows.
    engine->ReceiveDatagram(notify);  // retransmitted or the next NOTIFY: answered, nothing else
    EXPECT_EQ(FirstLines(), Lines{"SIP/2.0 200 OK"});
    EXPECT_EQ(events->Count("Disconnect"), 1);
}

TEST_F(EngineTest, ChallengedReferIsSentAgainWithCredentials) {
    auto call = engine->MakeCall(account, "1002", -1, -1);
    engine->ReceiveDatagram(
        Respond(Last().data, "200 OK", "Contact: <sip:1002@192.0.2.20:5082>\r\n", kAnswerSdp));
    engine->TransferCall(call, "1003");
    std::string refer = Last().data;
    TakeSent();
    engine->ReceiveDatagram(Respond(refer, "407 Proxy Authentication Required",
                                    "Proxy-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n"));
    // Only the REFER is sent again, and the state moves to csAutTransferring.
    EXPECT_EQ(FirstLines(), Lines{"REFER sip:1002@192.0.2.20:5082 SIP/2.0"});
    EXPECT_EQ(call->GetState(), csAutTransferring);
}

TEST_F(EngineTest, TransferOfARingingIncomingCallRedirectsIt) {
    Register();
    engine->ReceiveDatagram(IncomingInvite("in-7", 1));
    auto call = engine->GetCalls().front();
    call->SetState(csRinging);
    // An incoming call that is ringing and not yet answered is redirected with a 302 naming the
    // target, and it ends at once.
    engine->TransferCall(call, "1003");
    std::string redirect = Last().data;
    EXPECT_EQ(FirstLine(redirect), "SIP/2.0 302 Moved Temporarily");
    EXPECT_EQ(Header(redirect, "Contact"), "<sip:1003@192.0.2.1>");
    EXPECT_EQ(call->GetState(), csInactive);
}

TEST_F(EngineTest, InfoDigitsReachTheHandlerOnlyForARegisteredAccount) {
    std::string reg = Register();
    engine->ReceiveDatagram(IncomingInvite("in-8", 1));
    auto call = engine->GetCalls().front();
    // The INFO arrives while the account's REGISTER is still unanswered, so no Dtmf event is
    // raised.
    engine->ReceiveDatagram(InDialogRequest("INFO", "in-8", 2, "Signal= 5\r\nDuration= 160\r\n"));
    EXPECT_EQ(events->Count("Dtmf5"), 0) << "the account is not registered yet";
    engine->ReceiveDatagram(Respond(reg, "200 OK"));
    TakeSent();
    engine->ReceiveDatagram(InDialogRequest("INFO", "in-8", 3, "Signal= 5\r\nDuration= 160\r\n"));
    EXPECT_EQ(events->Count("Dtmf5"), 1);
    // The digit from the INFO body is also kept as the call's user input.
    EXPECT_EQ(call->GetUserInput(), "5");
    EXPECT_EQ(FirstLines(), Lines{"SIP/2.0 200 OK"});
}

TEST_F(EngineTest, OperationsOfAnInactiveEngineRaiseNotActive) {
    engine->SetActive(false);
    // Each of these four operations on an inactive engine throws ESipError "not active".
    for (auto operation : std::vector<std::function<void()>>{
             [&] { engine->ConnectAccount(account); }, [&] { engine->Disconnect(account); },
             [&] { engine->SendTextMessage(account, "1002", "hi"); },
             [&] { engine->MakeCall(account, "1002", -1, -1); }}) {
        try {
            operation();
            ADD_FAILURE() << "no error";
        } catch (const ESipError& e) {
            EXPECT_STREQ(e.what(), "not active");
        }
    }
    engine->SetActive(true);
    try {
        // Activating an engine that is already active throws "Already active".
        engine->SetActive(true);
        ADD_FAILURE() << "no error";
    } catch (const ESipError& e) {
        EXPECT_STREQ(e.what(), "Already active");
    }
}

TEST_F(EngineTest, CodecListKeepsOnlyRegisteredCodecs) {
    EXPECT_EQ(engine->GetCodecs(), "0 8 3");
    // SetCodecs keeps the order given and drops numbers the engine does not know: 8, 18, 0, 110
    // becomes "8 0".
    engine->SetCodecs({8, 18, 0, 110});
    EXPECT_EQ(engine->GetCodecs(), "8 0");
    EXPECT_EQ(engine->GetCodecsCount(), 2);
    EXPECT_EQ(engine->GetCodecId(0), 8);
}

TEST_F(EngineTest, DeactivationHangsUpActiveCallsAndUnregisters) {
    std::string reg = Register();
    engine->ReceiveDatagram(Respond(reg, "200 OK"));
    auto call = engine->MakeCall(account, "1002", -1, -1);
    engine->ReceiveDatagram(
        Respond(Last().data, "200 OK", "Contact: <sip:1002@192.0.2.20:5082>\r\n", kAnswerSdp));
    ASSERT_EQ(call->GetState(), csActive);
    TakeSent();
    // The deactivation sends a BYE for the active call first, then the unregistration.
    engine->SetActive(false);
    // Each request once (the wait for the registrar's answer may repeat them).
    Lines lines;
    // seen drops repeated datagrams, so each distinct request is counted once.
    std::set<std::string> seen;
    for (const auto& s : TakeSent())
        if (seen.insert(s.data).second) lines.push_back(FirstLine(s.data));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "BYE sip:1002@192.0.2.20:5082 SIP/2.0");
    EXPECT_EQ(lines[1], "REGISTER sip:192.0.2.1 SIP/2.0");
    EXPECT_TRUE(engine->GetCalls().empty());
    // No answer arrives for the unregistration, so the account stays in rsDisconnecting.
    EXPECT_EQ(account->GetState(), rsDisconnecting);
    engine->SetActive(true);  // a fresh start for TearDown
}

TEST_F(EngineTest, UnregistrationThroughItsChallenge) {
    std::string reg = Register();
    engine->ReceiveDatagram(Respond(reg, "200 OK"));
    engine->Disconnect(account);
    std::string unregister = Last().data;
    EXPECT_EQ(Header(unregister, "Contact"), "*");
    EXPECT_EQ(Header(unregister, "Expires"), "0");
    engine->ReceiveDatagram(Respond(unregister, "401 Unauthorized",
                                    "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth\"\r\n"));
    // The challenge moves the account to rsAutDisconnecting, and the unregistration is sent again
    // with Authorization and Expires 0.
    EXPECT_EQ(account->GetState(), rsAutDisconnecting);
    std::string authenticated = Last().data;
    EXPECT_FALSE(Header(authenticated, "Authorization").empty());
    EXPECT_EQ(Header(authenticated, "Expires"), "0");
    engine->ReceiveDatagram(Respond(authenticated, "200 OK"));
    EXPECT_EQ(account->GetState(), rsDisconnected);
    EXPECT_EQ(events->Count("Unregistered"), 1);
}

TEST_F(EngineTest, OptionsAndMessagesAreAnswered) {
    Register();
    TakeSent();
    engine->ReceiveDatagram(InDialogRequest("OPTIONS", "opt-1", 1));
    EXPECT_EQ(FirstLines(), Lines{"SIP/2.0 200 OK"});
    std::string message = InDialogRequest("MESSAGE", "msg-1", 1, "hello");
    // Addresses the MESSAGE to the account's user at the local address so that it is accepted and
    // answered.
    message.replace(0, message.find(" SIP/2.0"), "MESSAGE sip:1001@192.0.2.10");
    engine->ReceiveDatagram(message);
    EXPECT_EQ(FirstLines(), Lines{"SIP/2.0 200 OK"});
    engine->ReceiveDatagram(Respond(message, "200 OK"));  // a stray answer to a MESSAGE is not answered
    EXPECT_TRUE(TakeSent().empty());
}

TEST_F(EngineTest, ChallengedTextMessageIsSentOnceMoreWithCredentials) {
    engine->SendTextMessage(account, "1002", "hello\r\n");
    std::string message = Last().data;
    EXPECT_EQ(FirstLine(message), "MESSAGE sip:1002@192.0.2.1 SIP/2.0");
    // Content-Length is 5 even though the stored text keeps its trailing CRLF.
    EXPECT_EQ(Header(message, "Content-Length"), "5");
    EXPECT_EQ(account->GetIMText(), "hello\r\n");
    TakeSent();
    std::string challenge = Respond(message, "407 Proxy Authentication Required",
                                    "Proxy-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n");
    engine->ReceiveDatagram(challenge);
    auto again = TakeSent();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_FALSE(Header(again[0].data, "Proxy-Authorization").empty());
    // The stored text is cleared after the one re-send, so a second challenge finds nothing to
    // send.
    EXPECT_TRUE(account->GetIMText().empty());
    engine->ReceiveDatagram(challenge);  // nothing pending any more
    EXPECT_TRUE(TakeSent().empty());
}

TEST_F(EngineTest, DtmfInfoAndAttendedTransferUseTheNextNumbers) {
    auto call = engine->MakeCall(account, "1002", -1, -1);
    engine->ReceiveDatagram(
        Respond(Last().data, "200 OK", "Contact: <sip:1002@192.0.2.20:5082>\r\n", kAnswerSdp));
    auto held = engine->MakeCall(account, "1003", -1, -1);
    engine->ReceiveDatagram(
        Respond(Last().data, "200 OK", "Contact: <sip:1003@192.0.2.21:5084>\r\n", kAnswerSdp));
    TakeSent();
    engine->SendDtmfInfo(call, '7');
    std::string info = Last().data;
    EXPECT_EQ(FirstLine(info), "INFO sip:1002@192.0.2.20:5082 SIP/2.0");
    // The two INVITEs took numbers 1 and 2, so the INFO gets 3 and the REFER 4.
    EXPECT_EQ(Header(info, "CSeq"), "3 INFO");
    EXPECT_NE(info.find("\r\n\r\nSignal= 7\r\nDuration= 160\r\n"), std::string::npos);
    engine->TransferCallLine(call, held);
    std::string refer = Last().data;
    EXPECT_EQ(Header(refer, "CSeq"), "4 REFER");
    // Refer-To carries a Replaces parameter with the held call's Call-ID and an encoded
    // ";to-tag=".
    EXPECT_NE(Header(refer, "Refer-To").find("?Replaces=" + held->GetCallID() + "%3Bto-tag%3D"),
              std::string::npos);
    EXPECT_EQ(call->GetState(), csTransferring);
    EXPECT_EQ(call->GetLineToTransfer(), held->GetCallID());
}

TEST_F(EngineTest, HoldOfAChallengedCallAnswersTheStoredChallenge) {
    auto call = engine->MakeCall(account, "1002", -1, -1);
    engine->ReceiveDatagram(Respond(Last().data, "407 Proxy Authentication Required",
                                    "Proxy-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n"));
    engine->ReceiveDatagram(
        Respond(Last().data, "200 OK", "Contact: <sip:1002@192.0.2.20:5082>\r\n", kAnswerSdp));
    ASSERT_EQ(call->GetState(), csActive);
    engine->Hold(call);
    std::string reinvite = Last().data;
    // The hold re-INVITE answers the stored challenge and carries the far end's To tag from its
    // 200.
    EXPECT_FALSE(Header(reinvite, "Proxy-Authorization").empty());
    EXPECT_NE(Header(reinvite, "To").find(";tag=far200"), std::string::npos)
        << "a re-INVITE carries the To tag";
    engine->ReceiveDatagram(
        Respond(reinvite, "200 OK", "Contact: <sip:1002@192.0.2.20:5082>\r\n", kAnswerSdp));
    EXPECT_EQ(call->GetState(), csHold) << "the answer to a hold keeps the call held";
    // UnHold brings the call back to csActive with a sendrecv offer.
    engine->UnHold(call);
    EXPECT_EQ(call->GetState(), csActive);
    EXPECT_NE(Last().data.find("a=sendrecv"), std::string::npos);
}

// Datagrams from anywhere reach the real socket thread; none of them stops it.
TEST(SipEngineSocket, StrangersDatagramsDoNotStopTheReceivingThread) {
    auto events = std::make_shared<Recorder>();
    auto engine = CreateSipEngine(0);
    engine->SetEventHandler(events);
    std::mutex lock;
    std::vector<std::string> answers;
    // The hook runs on the engine's thread, so answers is guarded by lock, which the test thread
    // also takes when it polls.
    engine->SetSendHook([&](const std::string& data, const std::string&, int) {
        std::lock_guard guard(lock);
        answers.push_back(data);
    });
    engine->SetActive(true);
    engine->AddAccount("", "192.0.2.1", "", "pw", "1001");
    // The engine was created with port 0, so the bound port is read back for the test's socket.
    const int port = engine->GetBoundPort();
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Each send is followed by a 20 ms pause to space the datagrams.
    auto send = [&](const std::string& data) {
        ::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    // Four datagrams that must be dropped come before one OPTIONS that must be answered, so
    // exactly one answer is expected.
    send(std::string(4200, 'A'));
    send(std::string("\x01\x01\x00\x04", 4) + "0123456789ABCDEF");
    send("SIP/2.0 200 OK\r\nCSeq: 1 REGISTER\r\nCall-ID: unknown\r\n\r\n");
    send("BYE sip:x SIP/2.0\r\nCSeq: 9 BYE\r\nCall-ID: unknown\r\n\r\n");
    send(
        "OPTIONS sip:1001@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bKo\r\n"
        "From: <sip:x@127.0.0.1>;tag=1\r\nTo: <sip:1001@127.0.0.1>\r\nCall-ID: o1\r\nCSeq: 1 "
        "OPTIONS\r\n\r\n");
    bool answered = false;
    // Polls up to 250 times at 20 ms, about five seconds, for the first answer.
    for (int i = 0; i < 250 && !answered; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::lock_guard guard(lock);
        answered = !answers.empty();
    }
    ::close(fd);
    // Stopped before the answers are read under their lock: the send hook takes that lock on the
    // engine's thread while the engine holds its socket lock, which stopping takes too.
    engine->SetActive(false);
    EXPECT_TRUE(answered) << "the OPTIONS after the junk was answered";
    std::lock_guard guard(lock);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(FirstLine(answers[0]), "SIP/2.0 200 OK");
}

TEST(SipEngineSocket, KeepAliveGoesToEveryAccountServer) {
    auto engine = CreateSipEngine(0);
    std::mutex lock;
    std::vector<std::pair<std::string, int>> keepAlives;
    // Only "\r\n\r\n" datagrams are recorded, each with its destination.
    engine->SetSendHook([&](const std::string& data, const std::string& ip, int port) {
        std::lock_guard guard(lock);
        if (data == "\r\n\r\n") keepAlives.emplace_back(ip, port);
    });
    // The 30 ms interval is set before activation.
    engine->SetKeepAliveInterval(std::chrono::milliseconds(30));
    engine->SetActive(true);
    engine->AddAccount("", "192.0.2.1", "", "pw", "1001");
    // The first account's server has no port, so its keep-alive goes to 5060; the second names
    // 5080.
    engine->AddAccount("", "192.0.2.2:5080", "", "pw", "1002");
    bool both = false;
    for (int i = 0; i < 250 && !both; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::lock_guard guard(lock);
        // Waits until keep-alives have reached both servers.
        both =
            std::count(keepAlives.begin(), keepAlives.end(),
                       std::make_pair(std::string("192.0.2.1"), 5060)) &&
            std::count(keepAlives.begin(), keepAlives.end(), std::make_pair(std::string("192.0.2.2"), 5080));
    }
    engine->SetActive(false);
    EXPECT_TRUE(both);
}

}  // namespace
}  // namespace vela::voice
