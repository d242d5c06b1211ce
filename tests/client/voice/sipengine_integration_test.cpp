// The SIP engine against real peers on loopback: kamailio (registrar/proxy with digest authentication),
// baresip far-end phones (1002 answers automatically, 1003 is the transfer target, 1004 answers by hand)
// and coturn (STUN); and the command-line phone vela-sip against them.
#include "media_pulse.h"
#include "sipengine_far_ends.h"

#include "client/voice/RtpCallMedia.h"
#include "client/voice/Wav.h"

#include <gtest/gtest.h>

#include <QFile>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <numbers>
#include <optional>
#include <regex>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vela::voice::test {
namespace {

namespace fs = std::filesystem;

// Peers shared by every test of this program, started once.
struct SharedPeers : RegistrarPeers {
    Baresip b, c, d;
    fs::path tone;

    SharedPeers() : RegistrarPeers("sipengine", {"kamailio", "baresip", "turnserver"}) {
        if (!failure.empty()) return;
        tone = scratch.path() / "tone60s.wav";
        WriteToneWav(tone, 60, 440);
        StartFarEnds({{b, "b", "1002", tone, "auto"},
                      {c, "c", "1003", tone, "auto"},
                      {d, "d", "1004", tone, "manual"}});
    }
};

SharedPeers* peers = nullptr;
[[maybe_unused]] auto* const environment =
    ::testing::AddGlobalTestEnvironment(new StopPeersAfterLastTest(peers));

// The engine under test with one account.
struct Phone {
    std::shared_ptr<EventRecorder> events = std::make_shared<EventRecorder>();
    ISipEnginePtr engine;
    ISipAccountPtr account;

    Phone(int registrarPort, const std::string& user = "1001", const std::string& password = "secret1001",
          const std::string& stun = {}) {
        engine = CreateSipEngine(vela::test::FreeUdpPort());
        engine->SetEventHandler(events);
        const int rtp = 20000 + (::getpid() % 6) * 300;  // the block of this program (sipengine_far_ends.h)
        engine->SetRtpPortMin(rtp);
        engine->SetRtpPortMax(rtp + 38);
        engine->SetActive(true);
        account = engine->AddAccount(stun, "127.0.0.1:" + std::to_string(registrarPort), "", password, user);
        account->SetLocalIP("127.0.0.1");
    }
    ~Phone() { engine->SetActive(false); }

    bool Register() {
        engine->RegisterAccount(account);
        return WaitUntil([&] { return account->GetState() == rsConnected; }, 5s);
    }
    bool WaitState(const ISipCallPtr& call, TCallState state, std::chrono::milliseconds timeout = 5s) {
        return WaitUntil([&] { return call->GetState() == state; }, timeout);
    }
    bool InEngine(const ISipCallPtr& call) {
        for (const auto& c : engine->GetCalls())
            if (c == call) return true;
        return false;
    }
    ISipCallPtr WaitIncoming(int invites) {
        if (!events->WaitFor("Invite", invites, 5s)) return nullptr;
        auto call = events->LastInvite();
        if (call) call->SetState(csRinging);  // what the phone does when it shows the call
        return call;
    }
};

class SipEngineIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!peers) peers = new SharedPeers();
        if (!peers->ok) FAIL() << peers->failure;
    }
    void TearDown() override {
        if (!peers || !peers->ok) return;
        peers->HangUpAll();
        std::this_thread::sleep_for(200ms);
    }
    int Registrar() { return peers->kamailio.Port(); }
};

TEST_F(SipEngineIntegration, RegistersThroughTheDigestChallengeAndUnregisters) {
    Phone phone(Registrar());
    ASSERT_TRUE(phone.Register()) << phone.events->LogText();
    EXPECT_EQ(phone.events->Count("Registered"), 1);
    std::string log = phone.events->LogText();
    EXPECT_NE(log.find("<- (Receive) SIP/2.0 401"), std::string::npos);
    EXPECT_NE(log.find("Authorization: Digest username=\"1001\",realm=\"sip-probe.test\""),
              std::string::npos);
    EXPECT_NE(peers->kamailio.ReadLog().find("authenticated REGISTER user=1001"), std::string::npos);

    phone.engine->Disconnect(phone.account);
    EXPECT_TRUE(WaitUntil([&] { return phone.account->GetState() == rsDisconnected; }, 5s));
    EXPECT_TRUE(phone.events->WaitFor("Unregistered", 1, 2s));
}

TEST_F(SipEngineIntegration, RegistersWithARegistrarThatOffersNoQop) {
    Kamailio noQop;
    ASSERT_TRUE(noQop.Start(peers->scratch.path() / "kamailio-noqop", vela::test::FreeUdpPort(), {"NOQOP"}));
    Phone phone(noQop.Port());
    ASSERT_TRUE(phone.Register()) << phone.events->LogText();
    std::string log = phone.events->LogText();
    EXPECT_EQ(log.find("qop="), std::string::npos) << "no qop was offered, none may be answered";
}

TEST_F(SipEngineIntegration, WrongPasswordLeavesTheAccountUnregistered) {
    Phone phone(Registrar(), "1001", "not-the-password");
    phone.engine->RegisterAccount(phone.account);
    EXPECT_TRUE(WaitUntil([&] { return phone.account->GetState() == rsDisconnected; }, 5s));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(phone.account->GetState(), rsDisconnected);
    EXPECT_EQ(phone.events->Count("Registered"), 0);
    // The failure is reported, with the registrar's reason.
    EXPECT_EQ(phone.events->Count("Unregistered"), 1);
    EXPECT_EQ(phone.account->GetFailureReason(), "401 Unauthorized");
    // One authenticated attempt only: the second challenge ends the registration.
    std::string log = phone.events->LogText();
    std::size_t attempts = 0;
    for (auto at = log.find("-> (Send) REGISTER"); at != std::string::npos;
         at = log.find("-> (Send) REGISTER", at + 1))
        ++attempts;
    EXPECT_EQ(attempts, 2u);
    EXPECT_TRUE(phone.engine->GetActive());
}

TEST_F(SipEngineIntegration, MissingRegistrarLeavesTheAccountWaitingAndTheEngineAlive) {
    Phone phone(vela::test::FreeUdpPort());
    phone.engine->RegisterAccount(phone.account);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(phone.account->GetState(), rsConnecting);
    phone.engine->RegisterAccount(phone.account);  // the refused port does not break the socket
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(phone.account->GetState(), rsConnecting);
    EXPECT_EQ(phone.events->LogText().find("<SIP ERROR>"), std::string::npos) << phone.events->LogText();
    // The same engine still registers with a registrar that answers.
    auto other =
        phone.engine->AddAccount("", "127.0.0.1:" + std::to_string(Registrar()), "", "secret1005", "1005");
    other->SetLocalIP("127.0.0.1");
    phone.engine->RegisterAccount(other);
    EXPECT_TRUE(WaitUntil([&] { return other->GetState() == rsConnected; }, 5s)) << phone.events->LogText();
    phone.engine->Disconnect(other);
    WaitUntil([&] { return other->GetState() == rsDisconnected; }, 3s);
}

TEST_F(SipEngineIntegration, OurCallIsAnsweredWithTheRightSdpAndWeHangUp) {
    Phone phone(Registrar());
    ASSERT_TRUE(phone.Register());
    auto mark = peers->b.Mark();
    auto call = phone.engine->MakeCall(phone.account, "1002", -1, -1);
    ASSERT_TRUE(phone.WaitState(call, csActive)) << phone.events->LogText();
    EXPECT_TRUE(peers->b.WaitEvent("CALL_ESTABLISHED", mark, 5s));
    EXPECT_EQ(phone.events->Count("Connect"), 1);
    EXPECT_EQ(call->GetAudioCodec(), 0);  // PCMU: first of ours that the far end offers
    EXPECT_EQ(call->GetRemoteRtpAddress(), "127.0.0.1");
    EXPECT_GT(call->GetRemoteRtpPort(), 0);
    EXPECT_TRUE(call->GetActive()) << "media started on the 200 OK";
    EXPECT_EQ(call->GetLocalRtpPort() % 2, 0);
    // The far end saw our offer: our RTP port and payload list.
    std::string log = phone.events->LogText();
    EXPECT_NE(log.find("m=audio " + std::to_string(call->GetLocalRtpPort()) + " RTP/AVP 0 8 3 101"),
              std::string::npos);

    mark = peers->b.Mark();
    phone.engine->HangUp(call);
    EXPECT_TRUE(peers->b.WaitEvent("CALL_CLOSED", mark, 5s));
    EXPECT_TRUE(WaitUntil([&] { return !phone.InEngine(call); }, 5s));
    EXPECT_EQ(call->GetState(), csInactive);
    EXPECT_EQ(phone.events->Count("Disconnect"), 1);
}

TEST_F(SipEngineIntegration, FarEndHangsUpOurCall) {
    Phone phone(Registrar());
    ASSERT_TRUE(phone.Register());
    auto mark = peers->b.Mark();
    auto call = phone.engine->MakeCall(phone.account, "1002", -1, -1);
    ASSERT_TRUE(phone.WaitState(call, csActive));
    ASSERT_TRUE(peers->b.WaitEvent("CALL_ESTABLISHED", mark, 5s));
    peers->b.Command("/hangup");
    EXPECT_TRUE(phone.events->WaitFor("Disconnect", 1, 5s)) << phone.events->LogText() << peers->b.ReadLog();
    EXPECT_TRUE(WaitUntil([&] { return !phone.InEngine(call); }, 2s));
    EXPECT_FALSE(call->GetActive());
    EXPECT_EQ(phone.events->Count("AudioClose"), 1);
}

TEST_F(SipEngineIntegration, FarEndRestrictedToPcmaGivesPcma) {
    Baresip pcma;
    ASSERT_TRUE(pcma.Start(peers->scratch.path() / "pcma", "1005", Registrar(), peers->tone, "auto", "pcma"));
    Phone phone(Registrar());
    ASSERT_TRUE(phone.Register());
    auto call = phone.engine->MakeCall(phone.account, "1005", -1, -1);
    ASSERT_TRUE(phone.WaitState(call, csActive)) << phone.events->LogText();
    EXPECT_EQ(call->GetAudioCodec(), 8);
    phone.engine->HangUp(call);
    EXPECT_TRUE(WaitUntil([&] { return !phone.InEngine(call); }, 5s));
}

TEST_F(SipEngineIntegration, FarEndCallsUsAndWeAnswer) {
    Phone phone(Registrar());
    ASSERT_TRUE(phone.Register());
    auto mark = peers->b.Mark();
    peers->b.Command("/dial 1001");
    auto call = phone.WaitIncoming(1);
    ASSERT_TRUE(call) << phone.events->LogText();
    EXPECT_EQ(call->GetCallType(), ctIncoming);
    EXPECT_EQ(call->GetRemoteUser(), "1002");
    EXPECT_EQ(call->GetAudioCodec(), 0);
    phone.engine->Answer(call);
    EXPECT_TRUE(peers->b.WaitEvent("CALL_ESTABLISHED", mark, 5s)) << peers->b.Events();
    EXPECT_EQ(call->GetState(), csActive);
    EXPECT_TRUE(call->GetActive());

    mark = peers->b.Mark();
    phone.engine->HangUp(call);
    EXPECT_TRUE(peers->b.WaitEvent("CALL_CLOSED", mark, 5s));
    EXPECT_TRUE(WaitUntil([&] { return !phone.InEngine(call); }, 5s));
    EXPECT_EQ(phone.events->Count("Invite"), 1) << "one INVITE, one call";
}

TEST_F(SipEngineIntegration, WeCancelBeforeTheFarEndAnswers) {
    Phone phone(Registrar());
    ASSERT_TRUE(phone.Register());
    auto mark = peers->d.Mark();
    auto call = phone.engine->MakeCall(phone.account, "1004", -1, -1);
    ASSERT_TRUE(phone.events->WaitFor("RingBack", 1, 5s)) << phone.events->LogText();
    EXPECT_EQ(call->GetState(), csRinging);
    phone.engine->HangUp(call);
    EXPECT_TRUE(phone.WaitState(call, csInactive)) << phone.events->LogText();
    EXPECT_TRUE(peers->d.WaitEvent("CALL_CLOSED", mark, 5s));
    EXPECT_TRUE(
        WaitUntil([&] { return phone.events->LogText().find("SIP/2.0 487") != std::string::npos; }, 3s));
    phone.engine->RemoveCall(call);
    EXPECT_EQ(phone.events->Count("Disconnect"), 1);
}

TEST_F(SipEngineIntegration, FarEndCancelsItsCallBeforeWeAnswer) {
    Phone phone(Registrar());
    ASSERT_TRUE(phone.Register());
    peers->b.Command("/dial 1001");
    auto call = phone.WaitIncoming(1);
    ASSERT_TRUE(call);
    peers->b.Command("/hangup");
    EXPECT_TRUE(phone.events->WaitFor("Disconnect", 1, 5s));
    EXPECT_TRUE(WaitUntil([&] { return !phone.InEngine(call); }, 2s));
    EXPECT_TRUE(WaitUntil(
        [&] {
            return phone.events->LogText().find("-> (Send) SIP/2.0 487 Request terminated") !=
                   std::string::npos;
        },
        2s))
        << phone.events->LogText();
}

TEST_F(SipEngineIntegration, WeRejectAnIncomingCallWithBusy) {
    Phone phone(Registrar());
    ASSERT_TRUE(phone.Register());
    auto mark = peers->b.Mark();
    peers->b.Command("/dial 1001");
    auto call = phone.WaitIncoming(1);
    ASSERT_TRUE(call);
    phone.engine->SendBusy(call);
    phone.engine->RemoveCall(call);
    std::string event;
    ASSERT_TRUE(peers->b.WaitEvent("CALL_CLOSED", mark, 5s, &event));
    EXPECT_NE(event.find("486"), std::string::npos) << event;
}

TEST_F(SipEngineIntegration, FarEndRejectsOurCall) {
    Phone phone(Registrar());
    ASSERT_TRUE(phone.Register());
    auto mark = peers->d.Mark();
    auto call = phone.engine->MakeCall(phone.account, "1004", -1, -1);
    ASSERT_TRUE(peers->d.WaitEvent("CALL_INCOMING", mark, 5s));
    ASSERT_TRUE(phone.events->WaitFor("RingBack", 1, 5s));
    peers->d.Command("/hangup");
    EXPECT_TRUE(phone.WaitState(call, csInactive));
    EXPECT_EQ(call->GetReason(), "486");
    EXPECT_TRUE(WaitUntil([&] { return !phone.InEngine(call); }, 2s));
}

TEST_F(SipEngineIntegration, UnknownNumberEndsTheCallWith404) {
    Phone phone(Registrar());
    ASSERT_TRUE(phone.Register());
    auto call = phone.engine->MakeCall(phone.account, "1999", -1, -1);
    EXPECT_TRUE(phone.WaitState(call, csInactive)) << phone.events->LogText();
    EXPECT_EQ(call->GetReason(), "404");
    // The INVITE was challenged once and answered with credentials before the 404.
    EXPECT_NE(phone.events->LogText().find("Proxy-Authorization: Digest"), std::string::npos);
    EXPECT_FALSE(phone.InEngine(call));
}

TEST_F(SipEngineIntegration, WeHoldAndUnholdTheFarEnd) {
    Phone phone(Registrar());
    ASSERT_TRUE(phone.Register());
    auto mark = peers->b.Mark();
    auto call = phone.engine->MakeCall(phone.account, "1002", -1, -1);
    ASSERT_TRUE(phone.WaitState(call, csActive));
    ASSERT_TRUE(peers->b.WaitEvent("CALL_ESTABLISHED", mark, 5s));
    phone.engine->Hold(call);
    ASSERT_TRUE(phone.events->WaitFor("Connect", 2, 5s)) << phone.events->LogText();
    EXPECT_EQ(call->GetState(), csHold);
    EXPECT_NE(phone.events->LogText().find("a=sendonly"), std::string::npos);
    phone.engine->UnHold(call);
    ASSERT_TRUE(phone.events->WaitFor("Connect", 3, 5s)) << phone.events->LogText();
    EXPECT_EQ(call->GetState(), csActive);
    EXPECT_EQ(call->GetSessionNo(), 2);
    EXPECT_FALSE(peers->b.WaitEvent("CALL_CLOSED", mark, 300ms)) << "the far end keeps the call";
    phone.engine->HangUp(call);
    EXPECT_TRUE(WaitUntil([&] { return !phone.InEngine(call); }, 5s));
}

TEST_F(SipEngineIntegration, FarEndHoldsAndResumesUs) {
    Phone phone(Registrar());
    ASSERT_TRUE(phone.Register());
    auto mark = peers->b.Mark();
    auto call = phone.engine->MakeCall(phone.account, "1002", -1, -1);
    ASSERT_TRUE(phone.WaitState(call, csActive));
    ASSERT_TRUE(peers->b.WaitEvent("CALL_ESTABLISHED", mark, 5s));
    peers->b.Command("/hold");
    EXPECT_TRUE(WaitUntil([&] { return call->GetSessionNo() == 1; }, 5s)) << phone.events->LogText();
    peers->b.Command("/resume");
    EXPECT_TRUE(WaitUntil([&] { return call->GetSessionNo() == 2; }, 5s)) << phone.events->LogText();
    EXPECT_EQ(call->GetState(), csActive);
    EXPECT_FALSE(peers->b.WaitEvent("CALL_CLOSED", mark, 300ms));
    phone.engine->HangUp(call);
    EXPECT_TRUE(WaitUntil([&] { return !phone.InEngine(call); }, 5s));
}

TEST_F(SipEngineIntegration, BlindTransferToAThirdUser) {
    Phone phone(Registrar());
    ASSERT_TRUE(phone.Register());
    auto markB = peers->b.Mark();
    auto markC = peers->c.Mark();
    auto call = phone.engine->MakeCall(phone.account, "1002", -1, -1);
    ASSERT_TRUE(phone.WaitState(call, csActive));
    ASSERT_TRUE(peers->b.WaitEvent("CALL_ESTABLISHED", markB, 5s));
    phone.engine->TransferCall(call, "1003");
    EXPECT_TRUE(peers->c.WaitEvent("CALL_ESTABLISHED", markC, 10s))
        << peers->b.ReadLog() << peers->kamailio.ReadLog();
    EXPECT_TRUE(WaitUntil([&] { return !phone.InEngine(call); }, 5s)) << phone.events->LogText();
    EXPECT_EQ(call->GetState(), csInactive);
    EXPECT_NE(phone.events->LogText().find("Refer-To: <sip:1003@127.0.0.1>"), std::string::npos);
}

// The far end (baresip) transfers us blind to a third user: we call that user, and our call with the far
// end ends once the new one is answered.
TEST_F(SipEngineIntegration, FarEndTransfersUsToAThirdUser) {
    Phone phone(Registrar());
    ASSERT_TRUE(phone.Register());
    auto markB = peers->b.Mark();
    auto call = phone.engine->MakeCall(phone.account, "1002", -1, -1);
    ASSERT_TRUE(phone.WaitState(call, csActive));
    ASSERT_TRUE(peers->b.WaitEvent("CALL_ESTABLISHED", markB, 5s));
    auto markC = peers->c.Mark();
    markB = peers->b.Mark();
    peers->b.Command("/transfer sip:1003@127.0.0.1");
    EXPECT_TRUE(peers->c.WaitEvent("CALL_ESTABLISHED", markC, 10s))
        << phone.events->LogText() << peers->b.ReadLog();
    EXPECT_TRUE(peers->b.WaitEvent("CALL_CLOSED", markB, 10s)) << peers->b.ReadLog();
    EXPECT_TRUE(WaitUntil([&] { return !phone.InEngine(call); }, 5s)) << phone.events->LogText();
    auto calls = phone.engine->GetCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]->GetState(), csActive);
    EXPECT_EQ(calls[0]->GetRemoteUser(), "1003@127.0.0.1");
    markC = peers->c.Mark();
    phone.engine->HangUp(calls[0]);
    EXPECT_TRUE(peers->c.WaitEvent("CALL_CLOSED", markC, 5s));
    EXPECT_TRUE(WaitUntil([&] { return phone.engine->GetCalls().empty(); }, 5s));
}

// A transfer the far end cannot complete (the target does not exist: the far end reports the proxy's
// 404 in a NOTIFY) gives the call back to us, and the owner hears of it with the refusal in the call.
TEST_F(SipEngineIntegration, FailedBlindTransferGivesTheCallBack) {
    Phone phone(Registrar());
    ASSERT_TRUE(phone.Register());
    auto markB = peers->b.Mark();
    auto call = phone.engine->MakeCall(phone.account, "1002", -1, -1);
    ASSERT_TRUE(phone.WaitState(call, csActive));
    ASSERT_TRUE(peers->b.WaitEvent("CALL_ESTABLISHED", markB, 5s));
    ASSERT_EQ(phone.events->Count("Connect"), 1);
    phone.engine->TransferCall(call, "1999");
    EXPECT_TRUE(phone.events->WaitFor("Connect", 2, 15s)) << phone.events->LogText() << peers->b.ReadLog();
    EXPECT_EQ(call->GetState(), csActive);
    EXPECT_EQ(call->GetLastStatus(), 404);
    EXPECT_TRUE(phone.InEngine(call));
    EXPECT_EQ(phone.events->Count("Disconnect"), 0);

    markB = peers->b.Mark();
    phone.engine->HangUp(call);
    EXPECT_TRUE(peers->b.WaitEvent("CALL_CLOSED", markB, 5s)) << "the call still stood and ends now";
    EXPECT_TRUE(WaitUntil([&] { return !phone.InEngine(call); }, 5s));
}

// Our 2xx to an INVITE that the proxy relayed is acknowledged through it: the repetition ends and the
// call outlives 64*T1.
TEST_F(SipEngineIntegration, OurAnswerRelayedByTheProxyIsAcknowledgedAndTheCallStays) {
    Phone phone(Registrar());
    phone.engine->SetRetransmitInterval(50ms);
    ASSERT_TRUE(phone.Register());
    auto mark = peers->b.Mark();
    peers->b.Command("/dial 1001");
    auto call = phone.WaitIncoming(1);
    ASSERT_TRUE(call) << phone.events->LogText();
    phone.engine->Answer(call);
    ASSERT_TRUE(peers->b.WaitEvent("CALL_ESTABLISHED", mark, 5s)) << peers->b.Events();
    ASSERT_TRUE(
        WaitUntil([&] { return phone.events->LogText().find("<- (Receive) ACK ") != std::string::npos; }, 5s))
        << phone.events->LogText();
    std::this_thread::sleep_for(4s);  // past 64*T1 = 3.2 s
    EXPECT_EQ(call->GetState(), csActive);
    EXPECT_EQ(phone.events->LogText().find("No ACK for"), std::string::npos) << phone.events->LogText();
    EXPECT_EQ(phone.events->Count("Disconnect"), 0);

    mark = peers->b.Mark();
    phone.engine->HangUp(call);
    EXPECT_TRUE(peers->b.WaitEvent("CALL_CLOSED", mark, 5s));
    EXPECT_TRUE(WaitUntil([&] { return !phone.InEngine(call); }, 5s));
}

TEST_F(SipEngineIntegration, RegistersAgainAfterTheRegistrarRestarts) {
    Kamailio own;
    const int port = vela::test::FreeUdpPort();
    ASSERT_TRUE(own.Start(peers->scratch.path() / "kamailio-restart", port));
    Phone phone(port);
    ASSERT_TRUE(phone.Register());
    own.Stop();
    phone.engine->RegisterAccount(phone.account);  // nobody answers while it is down
    EXPECT_TRUE(WaitUntil([&] { return phone.account->GetState() == rsConnecting; }, 5s));
    ASSERT_TRUE(own.Start(peers->scratch.path() / "kamailio-restart", port));
    phone.engine->RegisterAccount(phone.account);  // the phone's next re-registration
    EXPECT_TRUE(WaitUntil([&] { return phone.account->GetState() == rsConnected; }, 5s))
        << phone.events->LogText();
    // A REGISTER sent while the registrar was down may still be repeated and answered once it is back.
    EXPECT_GE(phone.events->Count("Registered"), 2);
    EXPECT_NE(own.ReadLog().find("authenticated REGISTER user=1001"), std::string::npos);
}

TEST_F(SipEngineIntegration, LearnsThePublicAddressFromStun) {
    Coturn stun;
    ASSERT_TRUE(stun.Start(peers->scratch.path() / "stun", vela::test::FreeUdpPort()));
    Phone phone(Registrar(), "1001", "secret1001", "127.0.0.1:" + std::to_string(stun.Port()));
    phone.account->SetLocalIP("127.0.0.9");  // what the interface says; STUN knows better
    ASSERT_TRUE(phone.Register()) << phone.events->LogText();
    EXPECT_EQ(phone.account->GetMappedLocalIP(), "127.0.0.1");
    EXPECT_EQ(phone.account->GetLocalURI(),
              "sip:1001@127.0.0.1:" + std::to_string(phone.engine->GetLocalPort()));
    EXPECT_NE(phone.events->LogText().find("Contact: <sip:1001@127.0.0.1:"), std::string::npos);
}

// ---- A scripted far end (user 1005) through the proxy, and straight to the phone ----

constexpr auto kPeerWait = 10s;

// The proxy the phone's account uses.
int ProxyPort(Phone& phone) {
    return phone.account->GetServerPort();
}

// Our call to the scripted far end, answered by it; the INVITE as it arrived there.
struct PeerCall {
    ISipCallPtr call;
    TSipMessage invite;
    std::string tag = "sp1";
};

std::optional<PeerCall> CallThePeer(Phone& phone, ScriptedPeer& peer, bool answer = true) {
    PeerCall result;
    result.call = phone.engine->MakeCall(phone.account, "1005", -1, -1);
    if (!peer.ReceiveRequest("INVITE", kPeerWait, result.invite)) return std::nullopt;
    peer.Send(peer.Reply(result.invite, "180 Ringing", result.tag), ProxyPort(phone));
    if (!answer) return result;
    peer.Send(peer.Reply(result.invite, "200 OK", result.tag, ScriptedPeer::Sdp(40998, "0 101", "")),
              ProxyPort(phone));
    TSipMessage ack;
    if (!peer.ReceiveRequest("ACK", kPeerWait, ack)) return std::nullopt;
    return result;
}

// A request of the scripted far end inside the dialog of our call: to our Contact along the route the
// proxy recorded (sent to the proxy).
std::string PeerRequest(const ScriptedPeer& peer, const PeerCall& c, const std::string& method, int cseq,
                        const std::string& extra = {}, const std::string& sdp = {}) {
    std::string text = method + " " + c.invite.Contact +
                       " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.Port()) +
                       ";rport;branch=z9hG4bK" + method + std::to_string(cseq) + "\r\nMax-Forwards: 70\r\n";
    for (const auto& entry : c.invite.FRouteSet)
        text += "Route: " + entry + "\r\n";
    text += c.invite.ToAddr + ";tag=" + c.tag + "\r\n" + c.invite.FromAddr +
            "\r\nCall-ID: " + c.invite.CallID + "\r\nCSeq: " + std::to_string(cseq) + " " + method +
            "\r\nContact: <" + peer.Contact() + ">\r\n" + extra;
    if (sdp.empty()) return text + "Content-Length: 0\r\n\r\n";
    return text + "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) +
           "\r\n\r\n" + sdp;
}

// One RFC 4733 event (start, then three end packets) from a throw-away socket to 127.0.0.1:port.
void SendTelephoneEvent(int port, int payloadType, int event) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 6; ++i) {
        const bool end = i >= 3;
        const int duration = 160 * (i + 1);
        const unsigned char packet[16] = {0x80,
                                          static_cast<unsigned char>((i == 0 ? 0x80 : 0) | payloadType),
                                          0,
                                          static_cast<unsigned char>(10 + i),
                                          0,
                                          0,
                                          0x10,
                                          0,
                                          0x12,
                                          0x34,
                                          0x56,
                                          0x78,
                                          static_cast<unsigned char>(event),
                                          static_cast<unsigned char>((end ? 0x80 : 0) | 10),
                                          static_cast<unsigned char>(duration >> 8),
                                          static_cast<unsigned char>(duration & 0xFF)};
        ::sendto(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        std::this_thread::sleep_for(20ms);
    }
    ::close(fd);
}

std::size_t Occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class SipEngineScriptedPeer : public SipEngineIntegration {
protected:
    void SetUp() override {
        SipEngineIntegration::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(peer.Register("1005", "secret1005", Registrar()));
    }
    ScriptedPeer peer;
};

// The far end's re-INVITE carries no Record-Route (the proxy records only the dialog's first request),
// holds us with a sendonly offer and names telephone-event 97: our answer is recvonly on 97, digits
// sent as 97 arrive, and our BYE still walks the route set, so the proxy delivers it.
TEST_F(SipEngineScriptedPeer, FarEndReinviteOfferIsAnsweredAndTheRouteStays) {
    Phone phone(Registrar());
    phone.engine->SetMediaFactory(std::make_shared<TRtpMediaFactory>());
    ASSERT_TRUE(phone.Register());
    auto c = CallThePeer(phone, peer);
    ASSERT_TRUE(c) << phone.events->LogText();
    ASSERT_TRUE(phone.WaitState(c->call, csActive));

    peer.Send(
        PeerRequest(peer, *c, "INVITE", 2, {},
                    ScriptedPeer::Sdp(40998, "0 97", "a=rtpmap:97 telephone-event/8000\r\na=sendonly\r\n")),
        Registrar());
    TSipMessage ok;
    ASSERT_TRUE(peer.ReceiveFinal("INVITE", kPeerWait, ok)) << phone.events->LogText();
    EXPECT_EQ(ok.Res, "200");
    EXPECT_NE(ok.Sdp.find(" RTP/AVP 0 97\r\n"), std::string::npos) << ok.Sdp;
    EXPECT_NE(ok.Sdp.find("a=rtpmap:97 telephone-event/8000\r\n"), std::string::npos) << ok.Sdp;
    EXPECT_NE(ok.Sdp.find("a=recvonly\r\n"), std::string::npos) << ok.Sdp;
    peer.Send(PeerRequest(peer, *c, "ACK", 2), Registrar());

    SendTelephoneEvent(c->call->GetLocalRtpPort(), 97, 5);
    EXPECT_TRUE(phone.events->WaitFor("Dtmf:5", 1, 5s)) << phone.events->Names();

    phone.engine->HangUp(c->call);
    TSipMessage bye;
    ASSERT_TRUE(peer.ReceiveRequest("BYE", kPeerWait, bye)) << phone.events->LogText();
    peer.Send(peer.Reply(bye, "200 OK", {}), Registrar());
    EXPECT_TRUE(WaitUntil([&] { return !phone.InEngine(c->call); }, 5s));
}

// A REFER from the far end is answered (transfers are placed by this phone only), not left to time out.
// A transfer to a number nobody has: accepted, the proxy's 404 for the target told back in the
// subscription's last NOTIFY, and our call with the far end goes on.
TEST_F(SipEngineScriptedPeer, FarEndReferToNobodyIsReportedAndTheCallStays) {
    Phone phone(Registrar());
    ASSERT_TRUE(phone.Register());
    auto c = CallThePeer(phone, peer);
    ASSERT_TRUE(c) << phone.events->LogText();
    peer.Send(PeerRequest(peer, *c, "REFER", 2, "Refer-To: <sip:1999@127.0.0.1>\r\n"), Registrar());
    TSipMessage answer;
    ASSERT_TRUE(peer.ReceiveFinal("REFER", kPeerWait, answer)) << phone.events->LogText();
    EXPECT_EQ(answer.Res, "202");
    std::vector<std::string> told;
    TSipMessage notify;
    while (peer.ReceiveRequest("NOTIFY", kPeerWait, notify)) {
        peer.Send(peer.Reply(notify, "200 OK", {}), Registrar());
        told.push_back(notify.Res);  // the sipfrag's status reads as the message's
        if (notify.Res != "100" && notify.Res != "180") break;
    }
    EXPECT_EQ(told, (std::vector<std::string>{"100", "404"})) << phone.events->LogText();
    EXPECT_EQ(c->call->GetState(), csActive) << "the call goes on";
    phone.engine->HangUp(c->call);
    TSipMessage bye;
    ASSERT_TRUE(peer.ReceiveRequest("BYE", kPeerWait, bye));
    peer.Send(peer.Reply(bye, "200 OK", {}), Registrar());
}

// After our CANCEL the far end's branch ends with 486 instead of 487: the phone acknowledges it, so the
// proxy stops repeating it, and the call leaves the engine.
TEST_F(SipEngineScriptedPeer, BusyAfterOurCancelIsAcknowledged) {
    Phone phone(Registrar());
    ASSERT_TRUE(phone.Register());
    auto c = CallThePeer(phone, peer, false);
    ASSERT_TRUE(c) << phone.events->LogText();
    ASSERT_TRUE(phone.events->WaitFor("RingBack", 1, 5s));
    phone.engine->HangUp(c->call);
    TSipMessage cancel;
    ASSERT_TRUE(peer.ReceiveRequest("CANCEL", kPeerWait, cancel)) << phone.events->LogText();
    peer.Send(peer.Reply(cancel, "200 OK", c->tag), Registrar());
    peer.Send(peer.Reply(c->invite, "486 Busy Here", c->tag), Registrar());
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::string log = phone.events->LogText();
            const auto busy = log.find("<- (Receive) SIP/2.0 486");
            return busy != std::string::npos &&
                   log.find("-> (Send) ACK ", log.rfind("-> (Send) CANCEL")) != std::string::npos;
        },
        5s))
        << phone.events->LogText();
    EXPECT_TRUE(WaitUntil([&] { return !phone.InEngine(c->call); }, 5s));
    // The proxy repeats an unacknowledged final answer within a few seconds (timer G); an acknowledged one
    // arrives once.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(Occurrences(phone.events->LogText(), "<- (Receive) SIP/2.0 486"), 1u)
        << phone.events->LogText();
}

// A caller that sends its INVITE straight to our port gets every answer at the address in its Via, and
// our BYE goes to its Contact; an INVITE over a transport we do not serve is refused at once.
TEST_F(SipEngineIntegration, DirectCallerIsAnsweredWhereItsViaSays) {
    Phone phone(Registrar());
    ScriptedPeer caller;
    const int ourPort = phone.engine->GetBoundPort();
    auto invite = [&](const std::string& callID, const std::string& transport) {
        const std::string sdp = ScriptedPeer::Sdp(40996, "0 101", "");
        return "INVITE sip:1001@127.0.0.1:" + std::to_string(ourPort) + " SIP/2.0\r\nVia: SIP/2.0/" +
               transport + " 127.0.0.1:" + std::to_string(caller.Port()) + ";rport;branch=z9hG4bK" + callID +
               "\r\nMax-Forwards: 70\r\nFrom: <sip:peer@127.0.0.1>;tag=direct\r\nTo: <sip:1001@127.0.0.1>\r\n"
               "Call-ID: " +
               callID + "\r\nCSeq: 1 INVITE\r\nContact: <" + caller.Contact() +
               ">\r\nContent-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) +
               "\r\n\r\n" + sdp;
    };
    caller.Send(invite("direct-tcp", "TCP"), ourPort);
    TSipMessage refused;
    ASSERT_TRUE(caller.ReceiveFinal("INVITE", kPeerWait, refused));
    EXPECT_EQ(refused.Res, "400");
    EXPECT_TRUE(phone.engine->GetCalls().empty());

    caller.Send(invite("direct-udp", "UDP"), ourPort);
    auto call = phone.WaitIncoming(1);
    ASSERT_TRUE(call) << phone.events->LogText();
    phone.engine->Answer(call);
    TSipMessage ok;
    ASSERT_TRUE(caller.Receive([](const TSipMessage& m) { return m.Method == "INVITE" && m.Res == "200"; },
                               kPeerWait, ok))
        << phone.events->LogText();
    caller.Send("ACK " + ok.Contact +
                    " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(caller.Port()) +
                    ";branch=z9hG4bKack\r\nMax-Forwards: 70\r\n" + ok.FromAddr + "\r\n" + ok.ToAddr +
                    "\r\nCall-ID: direct-udp\r\nCSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n",
                ourPort);
    phone.engine->HangUp(call);
    TSipMessage bye;
    ASSERT_TRUE(caller.ReceiveRequest("BYE", kPeerWait, bye)) << phone.events->LogText();
    caller.Send(caller.Reply(bye, "200 OK", {}), ourPort);
    EXPECT_TRUE(WaitUntil([&] { return !phone.InEngine(call); }, 5s));
}

// A caller whose ACK never comes gets our 200 OK again and again, then a BYE: the call ends.
TEST_F(SipEngineIntegration, UnacknowledgedAnswerIsRepeatedThenTheCallEndsWithBye) {
    Phone phone(Registrar());
    phone.engine->SetRetransmitInterval(50ms);
    ScriptedPeer caller;
    const int ourPort = phone.engine->GetBoundPort();
    const std::string sdp = ScriptedPeer::Sdp(40994, "0 101", "");
    caller.Send(
        "INVITE sip:1001@127.0.0.1:" + std::to_string(ourPort) +
            " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(caller.Port()) +
            ";rport;branch=z9hG4bKnoack\r\nMax-Forwards: 70\r\nFrom: <sip:peer@127.0.0.1>;tag=noack\r\n"
            "To: <sip:1001@127.0.0.1>\r\nCall-ID: no-ack\r\nCSeq: 1 INVITE\r\nContact: <" +
            caller.Contact() + ">\r\nContent-Type: application/sdp\r\nContent-Length: " +
            std::to_string(sdp.size()) + "\r\n\r\n" + sdp,
        ourPort);
    auto call = phone.WaitIncoming(1);
    ASSERT_TRUE(call) << phone.events->LogText();
    phone.engine->Answer(call);
    auto isOk = [](const TSipMessage& m) { return m.Method == "INVITE" && m.Res == "200"; };
    TSipMessage first, copy;
    ASSERT_TRUE(caller.Receive(isOk, kPeerWait, first)) << phone.events->LogText();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(caller.Receive(isOk, kPeerWait, copy)) << "copy " << i << phone.events->LogText();
        EXPECT_EQ(copy.Text, first.Text);
    }
    TSipMessage bye;
    ASSERT_TRUE(caller.ReceiveRequest("BYE", kPeerWait, bye)) << phone.events->LogText();
    EXPECT_EQ(bye.CallID, "no-ack");
    caller.Send(caller.Reply(bye, "200 OK", {}), ourPort);
    EXPECT_TRUE(WaitUntil([&] { return !phone.InEngine(call); }, 5s));
    EXPECT_EQ(call->GetReason(), "408");
    EXPECT_EQ(phone.events->Count("Disconnect"), 1);
}

// A lost REGISTER is sent again (the scripted registrar ignores the first copy); a registrar that never
// answers ends the registration with an event; an unanswered STUN request falls back to the local address.
TEST_F(SipEngineIntegration, LostRequestsAreRepeatedAndSilentServersGiveUp) {
    ScriptedPeer registrar;
    Phone phone(registrar.Port());
    phone.engine->RegisterAccount(phone.account);
    TSipMessage first, again;
    ASSERT_TRUE(registrar.ReceiveRequest("REGISTER", kPeerWait, first));
    ASSERT_TRUE(registrar.ReceiveRequest("REGISTER", kPeerWait, again)) << "repeated after T1";
    EXPECT_EQ(again.Text, first.Text);
    registrar.Send(registrar.Reply(again, "200 OK", "reg"), std::stoi(again.ViaPort));
    EXPECT_TRUE(WaitUntil([&] { return phone.account->GetState() == rsConnected; }, 5s));

    Phone silent(vela::test::FreeUdpPort());
    silent.engine->SetRetransmitInterval(50ms);
    silent.engine->RegisterAccount(silent.account);
    EXPECT_TRUE(WaitUntil([&] { return silent.account->GetState() == rsDisconnected; }, 20s));
    EXPECT_EQ(silent.events->Count("Unregistered"), 1);
    EXPECT_EQ(silent.account->GetFailureReason(), "408 Request Timeout");

    Phone stunless(Registrar(), "1001", "secret1001",
                   "127.0.0.1:" + std::to_string(vela::test::FreeUdpPort()));
    stunless.engine->SetRetransmitInterval(20ms);
    stunless.engine->RegisterAccount(stunless.account);
    EXPECT_TRUE(WaitUntil([&] { return stunless.account->GetState() == rsConnected; }, 20s))
        << stunless.events->LogText();
    EXPECT_NE(stunless.events->LogText().find("did not answer; registering with the local address"),
              std::string::npos);
}

#ifdef VELA_SIP_PATH
// The command-line phone calls the far end, plays a WAV file into the call and records what it hears.
// The command line of the tool calling 1002 through the registrar for a few seconds.
std::vector<std::string> ToolCall(int registrar, const std::vector<std::string>& extra) {
    const int rtp = 20100 + (::getpid() % 6) * 300;  // the block of this program (sipengine_far_ends.h)
    std::vector<std::string> argv = {VELA_SIP_PATH,
                                     "--server",
                                     "127.0.0.1:" + std::to_string(registrar),
                                     "--user",
                                     "1001",
                                     "--password",
                                     "secret1001",
                                     "--local-ip",
                                     "127.0.0.1",
                                     "--port",
                                     std::to_string(vela::test::FreeUdpPort()),
                                     "--rtp-min",
                                     std::to_string(rtp),
                                     "--rtp-max",
                                     std::to_string(rtp + 40),
                                     "--call",
                                     "1002",
                                     "--duration",
                                     "4"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
}

std::string ReadText(const fs::path& file) {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(SipEngineIntegration, CommandLinePhoneCallsPlaysAndRecords) {
    const fs::path dir = peers->scratch.path() / "vela-sip";
    fs::create_directories(dir);
    vela::test::PeerProcess tool;
    auto mark = peers->b.Mark();
    const auto argv =
        ToolCall(Registrar(), {"--play", peers->tone.string(), "--record", (dir / "heard.wav").string()});
    ASSERT_TRUE(tool.start(argv, dir / "output.log"));
    ASSERT_TRUE(WaitUntil([&] { return !tool.running(); }, 20s));
    std::string output = ReadText(dir / "output.log");
    EXPECT_NE(output.find("registered"), std::string::npos) << output;
    EXPECT_NE(output.find(" csActive"), std::string::npos) << output;
    EXPECT_NE(output.find("connected, codec 0"), std::string::npos) << output;
    EXPECT_TRUE(peers->b.WaitEvent("CALL_ESTABLISHED", mark, 1s));
    EXPECT_TRUE(peers->b.WaitEvent("CALL_CLOSED", mark, 5s)) << "the tool hangs up when it quits";
    // What the far end played (a 440 Hz tone) was heard and recorded.
    std::ifstream wav(dir / "heard.wav", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(wav)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 44u + 16000u) << output;
    double energy = 0;
    const std::size_t samples = (bytes.size() - 44) / 2;
    for (std::size_t i = 0; i < samples; ++i) {
        int16_t s = static_cast<int16_t>(static_cast<uint8_t>(bytes[44 + 2 * i]) |
                                         (static_cast<uint8_t>(bytes[45 + 2 * i]) << 8));
        energy += double(s) * s;
    }
    EXPECT_GT(std::sqrt(energy / samples), 500.0) << "the recording is not silent";
}
// What a recording holds of a tone: its level (RMS) and how much of it lies at Hz — the Goertzel power
// over the energy (1 for a pure tone) of each 100 ms block, the median of the blocks. Block by block,
// because a jitter buffer that adds or drops a frame shifts the tone's phase: over the whole recording
// the parts before and after would cancel each other in the filter though every part is the tone.
std::pair<double, double> ToneShare(const std::vector<int16_t>& samples, double hz) {
    constexpr size_t kBlock = 800;  // 100 ms at 8 kHz
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * hz / 8000);
    double energy = 0;
    std::vector<double> shares;
    for (size_t start = 0; start + kBlock <= samples.size(); start += kBlock) {
        double blockEnergy = 0, s1 = 0, s2 = 0;
        for (size_t i = start; i < start + kBlock; ++i) {
            const double x = samples[i];
            blockEnergy += x * x;
            const double s0 = x + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        energy += blockEnergy;
        const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
        shares.push_back(blockEnergy > 0 ? 2 * power / (blockEnergy * double(kBlock)) : 0);
    }
    if (shares.empty() || energy <= 0) return {0, 0};
    std::nth_element(shares.begin(), shares.begin() + shares.size() / 2, shares.end());
    return {std::sqrt(energy / double(shares.size() * kBlock)), shares[shares.size() / 2]};
}

// A far end with Opus (baresip's module) takes it from our offer: our phone hears its 440 Hz tone and it
// hears the 440 Hz clip we play, both ways through Opus, and the key we send.
TEST_F(SipEngineIntegration, CommandLinePhoneTalksOpusWithAFarEndThatHasIt) {
    const fs::path dir = peers->scratch.path() / "vela-sip-opus";
    fs::create_directories(dir);
    // baresip's file source plays at the codec's rate and channels.
    const fs::path tone48 = dir / "tone48k.wav";
    WriteToneWav(tone48, 20, 440, 48000, 2);
    Baresip opus;
    ASSERT_TRUE(opus.Start(dir / "baresip", "1005", Registrar(), tone48, "auto", "opus/48000/2"));
    vela::test::PeerProcess tool;
    auto mark = opus.Mark();
    auto argv =
        ToolCall(Registrar(), {"--play", peers->tone.string(), "--record", (dir / "heard.wav").string(),
                               "--call", "1005", "--verbose", "--dtmf", "5", "--dtmf-method", "rfc2833"});
    ASSERT_TRUE(tool.start(argv, dir / "output.log"));
    ASSERT_TRUE(WaitUntil([&] { return !tool.running(); }, 20s));
    const std::string output = ReadText(dir / "output.log");
    EXPECT_NE(output.find("connected, codec 111"), std::string::npos) << output << opus.ReadLog();
    EXPECT_NE(output.find("a=rtpmap:111 opus/48000/2"), std::string::npos) << output;
    EXPECT_NE(output.find("useinbandfec=1"), std::string::npos) << output;
    EXPECT_TRUE(opus.WaitEvent("CALL_CLOSED", mark, 5s)) << opus.Events();
    // A key sent as a telephone event beside Opus, at the clock the far end's answer gave the events.
    EXPECT_NE(DtmfDigits(opus.Events()).find('5'), std::string::npos) << output << opus.Events();
    QFile heardFile(QString::fromStdString((dir / "heard.wav").string()));
    ASSERT_TRUE(heardFile.open(QIODevice::ReadOnly)) << output;
    const auto heard = ToneShare(ReadWavAs(heardFile.readAll(), 8000), 440);
    EXPECT_GT(heard.first, 500.0) << "we heard the far end";
    EXPECT_GT(heard.second, 0.5) << "and it was its tone";
    const auto sent = ToneShare(LatestRecording(dir / "baresip" / "rec"), 440);
    EXPECT_GT(sent.first, 500.0) << "the far end heard us";
    EXPECT_GT(sent.second, 0.5) << "and it was our clip";
}

// Incoming calls driven by commands on the tool's standard input: hanging up an answered call sends
// one BYE; rejecting a ringing call answers 486 and reports the call's end.
TEST_F(SipEngineIntegration, CommandLinePhoneHangsUpAndRejectsIncomingCalls) {
    const fs::path dir = peers->scratch.path() / "vela-sip-incoming";
    fs::create_directories(dir);
    const fs::path fifo = dir / "commands";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int rtp = 20200 + (::getpid() % 6) * 300;  // the block of this program (sipengine_far_ends.h)
    std::string command = std::string("exec '") + VELA_SIP_PATH +
                          "' --server 127.0.0.1:" + std::to_string(Registrar()) +
                          " --user 1001 --password secret1001 --local-ip 127.0.0.1" + " --port " +
                          std::to_string(vela::test::FreeUdpPort()) + " --rtp-min " + std::to_string(rtp) +
                          " --rtp-max " + std::to_string(rtp + 40) + " --verbose < '" + fifo.string() + "'";
    vela::test::PeerProcess tool;
    ASSERT_TRUE(tool.start({"sh", "-c", command}, dir / "output.log"));
    std::ofstream input(fifo);  // opens once the tool's shell opened the other end
    auto say = [&](const std::string& line) { input << line << std::endl; };
    auto printed = [&](const std::string& text, std::size_t count = 1) {
        return WaitUntil([&] { return Occurrences(ReadText(dir / "output.log"), text) >= count; }, 10s);
    };
    ASSERT_TRUE(printed("\nregistered")) << ReadText(dir / "output.log");

    auto mark = peers->b.Mark();
    peers->b.Command("/dial 1001");
    ASSERT_TRUE(printed("incoming call from 1002")) << ReadText(dir / "output.log");
    say("answer");
    ASSERT_TRUE(peers->b.WaitEvent("CALL_ESTABLISHED", mark, 10s)) << ReadText(dir / "output.log");
    say("hangup");
    EXPECT_TRUE(peers->b.WaitEvent("CALL_CLOSED", mark, 10s));
    ASSERT_TRUE(printed("\ndisconnected")) << ReadText(dir / "output.log");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(Occurrences(ReadText(dir / "output.log"), "-> (Send) BYE "), 1u)
        << ReadText(dir / "output.log");

    mark = peers->b.Mark();
    peers->b.Command("/dial 1001");
    ASSERT_TRUE(printed("incoming call from 1002", 2)) << ReadText(dir / "output.log");
    say("reject");
    std::string event;
    EXPECT_TRUE(peers->b.WaitEvent("CALL_CLOSED", mark, 10s, &event));
    EXPECT_NE(event.find("486"), std::string::npos) << event;
    EXPECT_TRUE(printed("disconnected (486)")) << ReadText(dir / "output.log");
    say("quit");
    EXPECT_TRUE(WaitUntil([&] { return !tool.running(); }, 20s));
}

// The tool sends DTMF by each method; the far end reports the keys it got (telephone events as
// events, in-band tones in its recording of the call, INFOs in the tool's log).
TEST_F(SipEngineIntegration, CommandLinePhoneSendsDtmfByEachMethod) {
    struct {
        const char* method;
        std::string keys;
    } rows[] = {{"rfc2833", "12#"}, {"inband", "45"}, {"info", "78"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.method);
        const fs::path dir = peers->scratch.path() / (std::string("vela-sip-dtmf-") + r.method);
        fs::create_directories(dir);
        vela::test::PeerProcess tool;
        auto mark = peers->b.Mark();
        ASSERT_TRUE(
            tool.start(ToolCall(Registrar(), {"--dtmf", r.keys, "--dtmf-method", r.method, "--verbose"}),
                       dir / "output.log"));
        ASSERT_TRUE(WaitUntil([&] { return !tool.running(); }, 20s));
        const std::string output = ReadText(dir / "output.log");
        EXPECT_NE(output.find("dtmf sending " + r.keys), std::string::npos) << output;
        ASSERT_TRUE(peers->b.WaitEvent("CALL_CLOSED", mark, 5s)) << output;
        std::this_thread::sleep_for(300ms);  // baresip closes its recording after the event
        const std::string method = r.method;
        if (method == "inband") {
            EXPECT_EQ(RecordedKeys(peers->scratch.path() / "b" / "rec"), r.keys) << output;
        } else if (method == "rfc2833") {
            EXPECT_NE(DtmfDigits(peers->b.Events()).find(r.keys), std::string::npos) << output;
        } else {
            // baresip reports no INFO digits (it refuses this body with 400): the INFOs went out and the
            // far end answered them.
            for (char key : r.keys)
                EXPECT_NE(output.find(std::string("Signal= ") + key + "\r\nDuration= 160"), std::string::npos)
                    << output;
            EXPECT_TRUE(std::regex_search(
                output,
                std::regex("<- \\(Receive\\) SIP/2\\.0 [0-9]{3}[^\\n]*\\n(?:[^\\n]+\\n)*?CSeq: [0-9]+ INFO")))
                << output;
        }
    }
}
// Sound devices by name: the tool lists the private sound server's devices and opens the ones it is
// given for a call; an unknown name falls back to the default device.
TEST_F(SipEngineIntegration, CommandLinePhoneChoosesDevicesByName) {
    if (!vela::test::HaveProgram("pulseaudio")) GTEST_SKIP() << "pulseaudio is not installed";
    // The sound server is pointed at through this process's environment: put it back afterwards.
    struct SavedEnvironment {
        std::vector<std::pair<std::string, std::optional<std::string>>> saved;
        SavedEnvironment() {
            for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "PULSE_RUNTIME_PATH",
                                     "PULSE_STATE_PATH", "PULSE_SERVER"}) {
                const char* value = std::getenv(name);
                saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            }
        }
        ~SavedEnvironment() {
            for (const auto& [name, value] : saved)
                value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
        }
    } environment;
    TPrivatePulse pulse;
    ASSERT_TRUE(pulse.Start());
    const fs::path dir = peers->scratch.path() / "vela-sip-devices";
    fs::create_directories(dir);
    {
        vela::test::PeerProcess tool;
        ASSERT_TRUE(tool.start({VELA_SIP_PATH, "--list-devices"}, dir / "list.log"));
        ASSERT_TRUE(WaitUntil([&] { return !tool.running(); }, 20s));
        const std::string list = ReadText(dir / "list.log");
        EXPECT_NE(list.find(std::string("capture: ") + TPrivatePulse::kLoopbackMic), std::string::npos)
            << list;
        EXPECT_NE(list.find(std::string("playback: ") + TPrivatePulse::kHeadset), std::string::npos) << list;
    }
    vela::test::PeerProcess tool;
    auto mark = peers->b.Mark();
    ASSERT_TRUE(tool.start(ToolCall(Registrar(), {"--in-device", TPrivatePulse::kLoopbackMic, "--out-device",
                                                  TPrivatePulse::kHeadset}),
                           dir / "call.log"));
    ASSERT_TRUE(WaitUntil([&] { return !tool.running(); }, 20s));
    std::string output = ReadText(dir / "call.log");
    EXPECT_NE(output.find("connected, codec"), std::string::npos) << output;
    EXPECT_EQ(output.find("audio:"), std::string::npos) << "both devices opened\n" << output;
    EXPECT_EQ(output.find("using the default"), std::string::npos) << output;
    EXPECT_TRUE(peers->b.WaitEvent("CALL_CLOSED", mark, 5s));

    ASSERT_TRUE(tool.start(ToolCall(Registrar(), {"--in-device", "No Such Mic", "--out-device", "default"}),
                           dir / "unknown.log"));
    ASSERT_TRUE(WaitUntil([&] { return !tool.running(); }, 20s));
    output = ReadText(dir / "unknown.log");
    EXPECT_NE(output.find("no capture device \"No Such Mic\", using the default"), std::string::npos)
        << output;
    EXPECT_NE(output.find("connected, codec"), std::string::npos) << output;
}
#endif

}  // namespace
}  // namespace vela::voice::test
