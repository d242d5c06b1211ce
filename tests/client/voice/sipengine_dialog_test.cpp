// The engine's dialogs through record-routing proxies and its answers to what the far end sends, without a
// network: routing of in-dialog requests, refused re-INVITEs and transfers, acknowledgement of failures,
// requests the phone does not serve, the SDP answer, response addresses, reasons and retransmission.
#include "sipengine_engine_fixture.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace vela::voice {
namespace {

using namespace engine_test;

// ---- Dialogs through a record-routing proxy ----

// A 200 OK to our INVITE that two proxies record-routed, with the far end's Contact.
std::string RoutedOk(const std::string& invite, const std::string& sdp = kAnswerSdp) {
    std::string to = Header(invite, "To") + ";tag=far200";
    std::string text =
        "SIP/2.0 200 OK\r\nVia: " + Header(invite, "Via") +
        "\r\nRecord-Route: <sip:198.51.100.1:5070;lr>\r\nRecord-Route: <sip:198.51.100.2:5071;lr>"
        "\r\nFrom: " +
        Header(invite, "From") + "\r\nTo: " + to + "\r\nCall-ID: " + Header(invite, "Call-ID") +
        "\r\nCSeq: " + Header(invite, "CSeq") +
        "\r\nContact: <sip:1002@192.0.2.20:5082>\r\nContent-Type: application/sdp\r\n"
        "Content-Length: " +
        std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    return text;
}

// Every Route line of a message, in order.
std::vector<std::string> Routes(const std::string& message) {
    std::vector<std::string> routes;
    for (auto at = message.find("\r\nRoute: "); at != std::string::npos;
         at = message.find("\r\nRoute: ", at + 1))
        routes.push_back(message.substr(at + 9, message.find("\r\n", at + 2) - at - 9));
    return routes;
}

// In-dialog requests name the far end's Contact and walk the route set; the caller reverses the
// Record-Route entries, the callee keeps their order; each goes to the first Route.
TEST_F(EngineTest, InDialogRequestsUseTheRemoteTargetAndTheRouteSet) {
    struct Case {
        const char* name;
        std::function<void(std::string&)> request;
    };
    auto call = engine->MakeCall(account, "1002", -1, -1);
    const std::string invite = Last().data;
    engine->ReceiveDatagram(RoutedOk(invite));
    ASSERT_EQ(call->GetState(), csActive);
    const std::vector<std::string> callerRoutes{"<sip:198.51.100.2:5071;lr>", "<sip:198.51.100.1:5070;lr>"};
    Case cases[] = {
        {"ACK", [&](std::string& out) { engine->ReceiveDatagram(RoutedOk(invite)), out = Last().data; }},
        {"re-INVITE", [&](std::string& out) { engine->Hold(call), out = Last().data; }},
        {"INFO", [&](std::string& out) { engine->SendDtmfInfo(call, '5'), out = Last().data; }},
        {"REFER", [&](std::string& out) { engine->TransferCall(call, "1003"), out = Last().data; }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string request;
        c.request(request);
        EXPECT_EQ(FirstLine(request), std::string(c.name == std::string("re-INVITE") ? "INVITE" : c.name) +
                                          " sip:1002@192.0.2.20:5082 SIP/2.0");
        EXPECT_EQ(Routes(request), callerRoutes);
        EXPECT_EQ(Last().ip, "198.51.100.2");
        EXPECT_EQ(Last().port, 5071);
    }
    // REFER: a transaction of its own (new branch) with Max-Forwards.
    const std::string refer = Last().data;
    EXPECT_NE(TopViaBranchOf(refer), TopViaBranchOf(invite));
    EXPECT_EQ(Header(refer, "Max-Forwards"), "70");

    // The callee keeps the order of the Record-Route entries.
    engine->ReceiveDatagram(Respond(Register(), "200 OK"));
    std::string incoming = IncomingInvite("in-rr", 1);
    incoming.replace(incoming.find("Record-Route: <sip:192.0.2.1:5070;lr>\r\n"), 39,
                     "Record-Route: <sip:198.51.100.1:5070;lr>, <sip:198.51.100.2:5071;lr>\r\n");
    engine->ReceiveDatagram(incoming);
    auto in = engine->GetCalls().back();
    in->SetState(csRinging);
    engine->Answer(in);
    engine->Hold(in);
    EXPECT_EQ(FirstLine(Last().data), "INVITE sip:1002@192.0.2.30:5082 SIP/2.0");
    EXPECT_EQ(Routes(Last().data),
              (std::vector<std::string>{"<sip:198.51.100.1:5070;lr>", "<sip:198.51.100.2:5071;lr>"}));
    EXPECT_EQ(Last().ip, "198.51.100.1");
    EXPECT_EQ(Last().port, 5070);
}

// The far end's re-INVITE refreshes the remote target only: the route set stays the dialog's.
TEST_F(EngineTest, FarEndReinviteWithoutRecordRouteKeepsTheRouteSet) {
    auto call = engine->MakeCall(account, "1002", -1, -1);
    const std::string invite = Last().data;
    engine->ReceiveDatagram(RoutedOk(invite));
    std::string reinvite =
        "INVITE sip:1001@192.0.2.10:5075 SIP/2.0\r\n"
        "Via: SIP/2.0/UDP 198.51.100.2:5071;branch=z9hG4bKre\r\n"
        "From: " +
        Header(invite, "To") + ";tag=far200\r\nTo: " + Header(invite, "From") +
        "\r\nCall-ID: " + call->GetCallID() +
        "\r\nCSeq: 7 INVITE\r\nContact: <sip:1002@192.0.2.99:5090>\r\n"
        "Content-Type: application/sdp\r\nContent-Length: " +
        std::to_string(std::string(kAnswerSdp).size()) + "\r\n\r\n" + kAnswerSdp;
    engine->ReceiveDatagram(reinvite);
    EXPECT_EQ(FirstLine(Last().data), "SIP/2.0 200 OK");
    EXPECT_EQ(Last().ip, "198.51.100.2") << "the answer goes where the re-INVITE's Via says";
    engine->HangUp(call);
    const std::string bye = Last().data;
    EXPECT_EQ(FirstLine(bye), "BYE sip:1002@192.0.2.99:5090 SIP/2.0");
    EXPECT_EQ(Routes(bye),
              (std::vector<std::string>{"<sip:198.51.100.2:5071;lr>", "<sip:198.51.100.1:5070;lr>"}));
}

// A refused re-INVITE is acknowledged and leaves the call as it was; hanging up then still sends BYE.
TEST_F(EngineTest, RefusedReinviteLeavesTheCallAsItWas) {
    for (const char* refusal : {"404 Not Here", "488 Not Acceptable Here", "491 Request Pending"}) {
        SCOPED_TRACE(refusal);
        auto call = engine->MakeCall(account, "1002", -1, -1);
        engine->ReceiveDatagram(RoutedOk(Last().data));
        const int disconnects = events->Count("Disconnect");
        engine->Hold(call);
        engine->ReceiveDatagram(Respond(Last().data, refusal));
        EXPECT_EQ(FirstLine(Last().data).substr(0, 4), "ACK ");
        EXPECT_EQ(Last().ip, "198.51.100.2") << "the ACK goes where the re-INVITE went";
        EXPECT_EQ(Routes(Last().data),
                  (std::vector<std::string>{"<sip:198.51.100.2:5071;lr>", "<sip:198.51.100.1:5070;lr>"}));
        EXPECT_EQ(call->GetState(), csActive);
        EXPECT_FALSE(call->GetOnHold());
        EXPECT_EQ(call->GetSendRecv(), "sendrecv");
        // Resuming is refused too: the call stays held.
        engine->Hold(call);
        engine->ReceiveDatagram(
            Respond(Last().data, "200 OK", "Contact: <sip:1002@192.0.2.20:5082>\r\n", kAnswerSdp));
        engine->UnHold(call);
        engine->ReceiveDatagram(Respond(Last().data, refusal));
        EXPECT_EQ(call->GetState(), csHold);
        EXPECT_TRUE(call->GetOnHold());
        EXPECT_EQ(events->Count("Disconnect"), disconnects);
        EXPECT_FALSE(engine->GetCalls().empty());
        engine->HangUp(call);
        EXPECT_EQ(FirstLine(Last().data), "BYE sip:1002@192.0.2.20:5082 SIP/2.0");
        engine->ReceiveDatagram(Respond(Last().data, "200 OK"));
        EXPECT_EQ(events->Count("Disconnect"), disconnects + 1);
    }
}

// A REFER that fails is reported and the call goes back to where it was; hanging up then sends BYE. The
// owner hears of it once, as of a connected call, with the state and the refusal already in the call.
TEST_F(EngineTest, FailedTransferReturnsTheCall) {
    struct ConnectSeen : Recorder {
        void OnConnect(const ISipCallPtr& call) override {
            std::lock_guard lock(seenLock);
            seen.push_back({call->GetState(), call->GetLastStatus(), call->GetLastStatusFullString()});
        }
        struct TSeen {
            TCallState state;
            int status;
            std::string text;
        };
        std::mutex seenLock;
        std::vector<TSeen> seen;
    };
    auto recorder = std::make_shared<ConnectSeen>();
    engine->SetEventHandler(recorder);
    struct Case {
        const char* name;
        bool held;
        std::vector<std::string> answers;  // answers to the REFER, each to the latest one sent
        std::string notify;                // then a NOTIFY with this sipfrag, when set
        int status;
        std::string statusText;
    } cases[] = {
        {"404", false, {"404 Not Found"}, {}, 404, "404 Not Found"},
        {"603 while held", true, {"603 Decline"}, {}, 603, "603 Decline"},
        {"challenged twice",
         false,
         {"407 Proxy Authentication Required", "407 Proxy Authentication Required"},
         {},
         407,
         "407 Proxy Authentication Required"},
        {"target busy", false, {"202 Accepted"}, "SIP/2.0 486 Busy Here\r\n", 486, "486 Busy Here"},
        {"target refuses while held",
         true,
         {"202 Accepted"},
         "SIP/2.0 603 Declined\r\n",
         603,
         "603 Declined"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto call = engine->MakeCall(account, "1002", -1, -1);
        engine->ReceiveDatagram(RoutedOk(Last().data));
        if (c.held) {
            engine->Hold(call);
            engine->ReceiveDatagram(RoutedOk(Last().data));
        }
        const TCallState before = call->GetState();
        recorder->seen.clear();
        engine->TransferCall(call, "1003");
        std::string refer = Last().data;
        TakeSent();
        for (const auto& answer : c.answers) {
            engine->ReceiveDatagram(
                Respond(refer, answer, "Proxy-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n"));
            for (const auto& sentNow : TakeSent()) {
                EXPECT_NE(FirstLine(sentNow.data).substr(0, 4), "ACK ")
                    << "a REFER's answer is never acknowledged";
                if (FirstLine(sentNow.data).starts_with("REFER ")) refer = sentNow.data;
            }
        }
        if (!c.notify.empty())
            engine->ReceiveDatagram(InDialogRequest("NOTIFY", call->GetCallID(), 9, c.notify));
        EXPECT_EQ(call->GetState(), before);
        EXPECT_EQ(call->GetLastStatus(), c.status);
        ASSERT_EQ(recorder->seen.size(), 1u) << "the owner hears of the failed transfer once";
        EXPECT_EQ(recorder->seen[0].state, before);
        EXPECT_EQ(recorder->seen[0].status, c.status);
        EXPECT_EQ(recorder->seen[0].text, c.statusText);
        engine->HangUp(call);
        EXPECT_EQ(FirstLine(Last().data), "BYE sip:1002@192.0.2.20:5082 SIP/2.0");
        engine->ReceiveDatagram(Respond(Last().data, "200 OK"));
        EXPECT_TRUE(engine->GetCalls().empty());
    }
}

// Every final failure to an INVITE is acknowledged, also after our CANCEL and after the call is gone
// (a forked branch answering late), and every repetition of it.
TEST_F(EngineTest, EveryFinalFailureToAnInviteIsAcknowledged) {
    auto call = engine->MakeCall(account, "1002", -1, -1);
    const std::string invite = Last().data;
    engine->ReceiveDatagram(Respond(invite, "180 Ringing"));
    engine->HangUp(call);
    engine->ReceiveDatagram(Respond(Last().data, "200 OK"));
    TakeSent();
    std::string busy = Respond(invite, "486 Busy Here");
    busy.replace(busy.find("tag=far486"), 10, "tag=forkB");
    for (const std::string& answer : {busy, busy, Respond(invite, "487 Request Terminated"), busy}) {
        engine->ReceiveDatagram(answer);
        auto sent = TakeSent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(FirstLine(sent[0].data).substr(0, 4), "ACK ");
        EXPECT_EQ(Header(sent[0].data, "CSeq"), "1 ACK");
        EXPECT_EQ(Header(sent[0].data, "To"), Header(answer, "To"));
        EXPECT_EQ(Header(sent[0].data, "Via"), Header(invite, "Via"));
        EXPECT_EQ(sent[0].ip, "192.0.2.1");
    }
    EXPECT_TRUE(engine->GetCalls().empty());
}

// Requests the phone does not serve are answered instead of left to time out.
TEST_F(EngineTest, RequestsThePhoneDoesNotServeAreAnswered) {
    engine->ReceiveDatagram(Respond(Register(), "200 OK"));
    engine->ReceiveDatagram(IncomingInvite("in-u", 1));
    engine->Answer(engine->GetCalls().front());
    TakeSent();
    struct Case {
        std::string method, callID, status;
    } cases[] = {
        {"REFER", "in-u", "SIP/2.0 400 Bad Request"},  // served, but without a Refer-To
        {"REFER", "nobody", "SIP/2.0 481 Call/Transaction Does Not Exist"},
        {"SUBSCRIBE", "sub-1", "SIP/2.0 501 Not Implemented"},
        {"UPDATE", "in-u", "SIP/2.0 501 Not Implemented"},
        {"PRACK", "in-u", "SIP/2.0 501 Not Implemented"},
        {"BYE", "nobody", "SIP/2.0 481 Call/Transaction Does Not Exist"},
        {"INFO", "nobody", "SIP/2.0 481 Call/Transaction Does Not Exist"},
        {"CANCEL", "nobody", "SIP/2.0 481 Call/Transaction Does Not Exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.callID);
        engine->ReceiveDatagram(InDialogRequest(c.method, c.callID, 5));
        auto sent = TakeSent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(FirstLine(sent[0].data), c.status);
        EXPECT_EQ(Header(sent[0].data, "CSeq"), "5 " + c.method);
        EXPECT_EQ(sent[0].port, 5070) << "answered where the top Via says";
    }
    engine->ReceiveDatagram(InDialogRequest("ACK", "nobody", 5));
    EXPECT_TRUE(TakeSent().empty()) << "an ACK is never answered";
    EXPECT_EQ(engine->GetCalls().size(), 1u);
}

// The answer takes the offer's telephone-event number and the direction the offer allows.
TEST_F(EngineTest, SdpAnswerFollowsTheOffer) {
    struct Case {
        std::string payloads, attributes, answerFormats, answerEvent, direction;
    } cases[] = {
        {"0 97", "a=rtpmap:97 telephone-event/8000\r\na=sendonly\r\n", "0 97", "97", "recvonly"},
        {"8 101", "a=rtpmap:101 telephone-event/8000\r\n", "8 101", "101", "sendrecv"},
        {"0 101", "a=inactive\r\n", "0 101", "101", "inactive"},
        {"0 96", "a=rtpmap:96 TELEPHONE-EVENT/8000\r\na=recvonly\r\n", "0 96", "96", "sendonly"},
        {"0", "", "0 101", "101", "sendrecv"},
    };
    engine->ReceiveDatagram(Respond(Register(), "200 OK"));
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payloads + " " + c.direction);
        std::string invite = IncomingInvite("sdp-" + std::to_string(++n), 1, c.payloads);
        const std::string body = invite.substr(invite.find("\r\n\r\n") + 4) + c.attributes;
        invite = invite.substr(0, invite.find("Content-Length: ")) +
                 "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        engine->ReceiveDatagram(invite);
        auto call = engine->GetCalls().back();
        EXPECT_EQ(call->GetTelephoneEvent(), std::stoi(c.answerEvent));
        engine->Answer(call);
        const std::string ok = Last().data;
        EXPECT_NE(ok.find(" RTP/AVP " + c.answerFormats + "\r\n"), std::string::npos) << ok;
        EXPECT_NE(ok.find("a=rtpmap:" + c.answerEvent + " telephone-event/8000\r\n"), std::string::npos)
            << ok;
        EXPECT_NE(ok.find("a=" + c.direction + "\r\n"), std::string::npos) << ok;
        EXPECT_EQ(call->GetAudioCodec(), std::stoi(c.payloads)) << "telephone-event is never the codec";
    }
}

// RFC 5761: every offer proposes RTCP on the RTP port; the far end's answer decides, each time. An
// offer that proposes it is accepted in the answer, one that does not is answered without it.
TEST_F(EngineTest, RtcpMuxIsOfferedAndFollowsTheFarEndsSdp) {
    const std::string mux = "a=rtcp-mux\r\n";
    auto call = engine->MakeCall(account, "1002", -1, -1);
    const std::string invite = Last().data;
    EXPECT_NE(invite.find(mux), std::string::npos);
    engine->ReceiveDatagram(RoutedOk(invite, std::string(kAnswerSdp) + mux));
    ASSERT_EQ(call->GetState(), csActive);
    EXPECT_TRUE(call->GetRemoteRtcpMux());
    engine->Hold(call);
    EXPECT_NE(Last().data.find(mux), std::string::npos) << "the re-INVITE offers it again";
    engine->ReceiveDatagram(
        Respond(Last().data, "200 OK", "Contact: <sip:1002@192.0.2.20:5082>\r\n", kAnswerSdp));
    EXPECT_FALSE(call->GetRemoteRtcpMux()) << "an answer without it takes it back";

    engine->ReceiveDatagram(Respond(Register(), "200 OK"));
    int n = 0;
    for (const bool offered : {true, false}) {
        SCOPED_TRACE(offered);
        std::string incoming = IncomingInvite("mux-" + std::to_string(++n), 1);
        const std::string body = incoming.substr(incoming.find("\r\n\r\n") + 4) + (offered ? mux : "");
        incoming = incoming.substr(0, incoming.find("Content-Length: ")) +
                   "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        engine->ReceiveDatagram(incoming);
        auto in = engine->GetCalls().back();
        EXPECT_EQ(in->GetRemoteRtcpMux(), offered);
        engine->Answer(in);
        const std::string ok = Last().data;
        ASSERT_EQ(FirstLine(ok), "SIP/2.0 200 OK");
        EXPECT_EQ(ok.find(mux) != std::string::npos, offered) << ok;
    }
}

// An INVITE whose top Via is not UDP gets an error at once and leaves no call behind.
TEST_F(EngineTest, InviteOverAnotherTransportIsRefused) {
    engine->ReceiveDatagram(Respond(Register(), "200 OK"));
    TakeSent();
    for (const char* transport : {"TCP", "TLS", "SCTP"}) {
        std::string invite = IncomingInvite(std::string("tr-") + transport, 1);
        invite.replace(invite.find("SIP/2.0/UDP 192.0.2.1:5070"), 11, std::string("SIP/2.0/") + transport);
        engine->ReceiveDatagram(invite);
        EXPECT_EQ(FirstLines(), Lines{"SIP/2.0 400 Bad Request"}) << transport;
    }
    EXPECT_TRUE(engine->GetCalls().empty());
    EXPECT_EQ(events->Count("Invite"), 0);
    // Every RTP port is still free: a whole range of calls can be placed.
    engine->SetRtpPortMin(30000);
    engine->SetRtpPortMax(30010);
    for (int i = 0; i < 4; ++i)
        EXPECT_NO_THROW(engine->MakeCall(account, "1002", -1, -1));
}

// Responses go where the top Via says: received and rport override the sent-by address.
TEST_F(EngineTest, ResponsesGoWhereTheTopViaSays) {
    struct Case {
        std::string via, ip;
        int port;
    } cases[] = {
        {"SIP/2.0/UDP 192.0.2.40:5090;branch=z9hG4bKd1", "192.0.2.40", 5090},
        {"SIP/2.0/UDP 10.0.0.5:5090;rport=40001;received=203.0.113.9;branch=z9hG4bKd2", "203.0.113.9", 40001},
        {"SIP/2.0/UDP 192.0.2.41;branch=z9hG4bKd3", "192.0.2.41", 5060},
        {"SIP / 2.0 / UDP 192.0.2.42:5094 ;branch=z9hG4bKd4", "192.0.2.42", 5094},
    };
    engine->ReceiveDatagram(Respond(Register(), "200 OK"));
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.via);
        // Sent straight to the phone: the caller's own Via only, no registrar in the path.
        std::string invite = IncomingInvite("direct-" + std::to_string(++n), 1);
        const auto first = invite.find("Via: ");
        const auto end = invite.find("Record-Route: ");
        invite.replace(first, end - first, "Via: " + c.via + "\r\n");
        TakeSent();
        engine->ReceiveDatagram(invite);
        auto call = engine->GetCalls().back();
        engine->Answer(call);
        auto sent = TakeSent();
        ASSERT_EQ(sent.size(), 3u);
        for (const auto& s : sent) {
            EXPECT_EQ(s.ip, c.ip) << FirstLine(s.data);
            EXPECT_EQ(s.port, c.port) << FirstLine(s.data);
        }
        EXPECT_EQ(FirstLine(sent[2].data), "SIP/2.0 200 OK");
    }
}

// The disconnect event sees the reason; a refused registration raises the account's event with the
// registrar's reason.
TEST_F(EngineTest, FailuresCarryTheirReasonIntoTheEvent) {
    struct ReasonAtDisconnect : Recorder {
        void OnDisconnect(const ISipCallPtr& call) override { reasons.push_back(call->GetReason()); }
        std::vector<std::string> reasons;
    };
    auto recorder = std::make_shared<ReasonAtDisconnect>();
    engine->SetEventHandler(recorder);
    for (const char* answer : {"486 Busy Here", "404 Not Found", "603 Decline"}) {
        engine->MakeCall(account, "1002", -1, -1);
        engine->ReceiveDatagram(Respond(Last().data, answer));
    }
    EXPECT_EQ(recorder->reasons, (std::vector<std::string>{"486", "404", "603"}));

    std::string reg = Register();
    engine->ReceiveDatagram(
        Respond(reg, "401 Unauthorized", "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n"));
    engine->ReceiveDatagram(Respond(Last().data, "403 Wrong Password"));
    EXPECT_EQ(account->GetState(), rsDisconnected);
    EXPECT_EQ(recorder->Count("Unregistered"), 1);
    EXPECT_EQ(account->GetFailureReason(), "403 Wrong Password");
}

// Handlers hear of a call or an account after the engine let go of its lock, so a handler may hand
// work to another thread that takes it (a handler run under the lock would leave that thread waiting).
TEST_F(EngineTest, HandlersRunOnceTheEngineReleasedTheLock) {
    struct LockFromAnotherThread : Recorder {
        void OnAccountRegistered(const ISipAccountPtr& account) override {
            Check("Registered", [account] { TAccountLock lock(*account); });
        }
        void OnRingBack(const ISipCallPtr& call) override { CheckCall("RingBack", call); }
        void OnConnect(const ISipCallPtr& call) override { CheckCall("Connect", call); }
        void OnDtmf(const ISipCallPtr& call, char) override { CheckCall("Dtmf", call); }
        void OnDisconnect(const ISipCallPtr& call) override { CheckCall("Disconnect", call); }
        void CheckCall(const std::string& name, const ISipCallPtr& call) {
            Check(name, [call] { TCallLock lock(*call); });
        }
        void Check(const std::string& name, std::function<void()> takeLock) {
            auto taken = std::async(std::launch::async, std::move(takeLock));
            // Only a lock held by the engine keeps the other thread waiting this long.
            if (taken.wait_for(std::chrono::seconds(30)) == std::future_status::ready) {
                free.push_back(name);
            } else {
                held.push_back(name);
                waiting.push_back(std::move(taken));  // joined once the engine let go
            }
        }
        std::vector<std::string> free, held;
        std::vector<std::future<void>> waiting;
    };
    auto recorder = std::make_shared<LockFromAnotherThread>();
    engine->SetEventHandler(recorder);
    engine->ReceiveDatagram(Respond(Register(), "200 OK"));
    auto call = engine->MakeCall(account, "1002", -1, -1);
    const std::string invite = Last().data;
    engine->ReceiveDatagram(Respond(invite, "180 Ringing"));
    engine->ReceiveDatagram(Respond(invite, "200 OK", "Contact: <sip:1002@192.0.2.20:5082>\r\n", kAnswerSdp));
    engine->ReceiveDatagram(InDialogRequest("INFO", call->GetCallID(), 2, "Signal= 5\r\nDuration= 160\r\n"));
    engine->ReceiveDatagram(InDialogRequest("BYE", call->GetCallID(), 3));
    EXPECT_EQ(recorder->free, (Lines{"Registered", "RingBack", "Connect", "Dtmf", "Disconnect"}));
    EXPECT_EQ(recorder->held, Lines{});
    recorder->waiting.clear();
}

// Requests are repeated until answered (T1 doubling, T2 cap for non-INVITE) and give up after 64*T1
// with an event; a repeated final answer is handled once.
TEST_F(EngineTest, RequestsAreRepeatedUntilAnsweredAndGiveUp) {
    using namespace std::chrono_literals;
    engine->SetRetransmitInterval(10ms);
    std::string reg = Register();
    auto copies = [&](const std::string& text) {
        std::lock_guard lock(sentLock);
        return std::count_if(sent.begin(), sent.end(), [&](const Sent& s) { return s.data == text; });
    };
    auto waitFor = [](const std::function<bool()>& done) {
        for (int i = 0; i < 1000 && !done(); ++i)
            std::this_thread::sleep_for(10ms);
        return done();
    };
    EXPECT_TRUE(waitFor([&] { return copies(reg) >= 3; })) << "REGISTER repeated";
    EXPECT_TRUE(waitFor([&] { return account->GetState() == rsDisconnected; }));
    EXPECT_EQ(account->GetFailureReason(), "408 Request Timeout");
    EXPECT_EQ(events->Count("Unregistered"), 1);

    // A 401 that arrives twice (both copies of the REGISTER were answered) is handled once.
    reg = Register();
    const std::string challenge =
        Respond(reg, "401 Unauthorized", "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n");
    engine->ReceiveDatagram(challenge);
    const std::string authenticated = Last().data;
    engine->ReceiveDatagram(challenge);
    EXPECT_EQ(account->GetState(), rsAutConnecting);
    engine->ReceiveDatagram(Respond(authenticated, "200 OK"));
    EXPECT_EQ(account->GetState(), rsConnected);
    const auto answered = copies(authenticated);
    std::this_thread::sleep_for(100ms);
    // (A copy already on its way when the answer came may still leave; nothing after it.)
    EXPECT_LE(copies(authenticated), answered + 1) << "an answered request is not repeated";

    // An INVITE nobody answers ends the call.
    auto call = engine->MakeCall(account, "1002", -1, -1);
    const std::string invite = Last().data;
    EXPECT_TRUE(waitFor([&] { return copies(invite) >= 3; }));
    EXPECT_TRUE(waitFor([&] { return engine->GetCalls().empty(); }));
    EXPECT_EQ(call->GetReason(), "408");
    // A BYE nobody answers still ends the call.
    call = engine->MakeCall(account, "1002", -1, -1);
    engine->ReceiveDatagram(RoutedOk(Last().data));
    engine->HangUp(call);
    const std::string bye = Last().data;
    EXPECT_TRUE(waitFor([&] { return copies(bye) >= 3; }));
    EXPECT_TRUE(waitFor([&] { return engine->GetCalls().empty(); }));
}

// While we transfer, the far end (the transferee) may hold us: its re-INVITE is answered at once and its
// retransmission again, and the transfer goes on. When the transfer then fails, media is asked for both
// ways again with a re-INVITE of ours; a far end that never held us gets none.
TEST_F(EngineTest, ReinviteWhileTransferringIsAnsweredAndAFailedTransferRestoresMedia) {
    const std::string holdSdp =
        "v=0\r\no=- 1 2 IN IP4 192.0.2.20\r\ns=-\r\nc=IN IP4 192.0.2.20\r\nt=0 0\r\n"
        "m=audio 30000 RTP/AVP 8 101\r\na=rtpmap:101 telephone-event/8000\r\n"
        "a=sendonly\r\n";
    for (bool heldByFarEnd : {true, false}) {
        SCOPED_TRACE(heldByFarEnd ? "held by the far end" : "not held");
        auto call = engine->MakeCall(account, "1002", -1, -1);
        engine->ReceiveDatagram(RoutedOk(Last().data));
        engine->TransferCall(call, "1003");
        engine->ReceiveDatagram(Respond(Last().data, "202 Accepted"));
        TakeSent();
        if (heldByFarEnd) {
            const std::string reinvite = InDialogRequest("INVITE", call->GetCallID(), 20, holdSdp);
            engine->ReceiveDatagram(reinvite);
            auto answer = TakeSent();
            ASSERT_EQ(answer.size(), 1u);
            EXPECT_EQ(FirstLine(answer[0].data), "SIP/2.0 200 OK");
            EXPECT_NE(answer[0].data.find("a=recvonly\r\n"), std::string::npos);
            EXPECT_EQ(call->GetState(), csTransferring);
            engine->ReceiveDatagram(reinvite);
            EXPECT_EQ(FirstLines(), Lines{"SIP/2.0 200 OK"}) << "the retransmission gets the same answer";
        }
        engine->ReceiveDatagram(
            InDialogRequest("NOTIFY", call->GetCallID(), 21, "SIP/2.0 404 Not Found\r\n"));
        auto sentNow = TakeSent();
        ASSERT_GE(sentNow.size(), 1u);
        EXPECT_EQ(FirstLine(sentNow[0].data), "SIP/2.0 200 OK");
        EXPECT_EQ(call->GetState(), csActive);
        if (heldByFarEnd) {
            ASSERT_EQ(sentNow.size(), 2u);
            EXPECT_EQ(FirstLine(sentNow[1].data), "INVITE sip:1002@192.0.2.30:5082 SIP/2.0");
            EXPECT_NE(sentNow[1].data.find("a=sendrecv\r\n"), std::string::npos);
            engine->ReceiveDatagram(RoutedOk(sentNow[1].data));
        } else {
            EXPECT_EQ(sentNow.size(), 1u) << "nothing to restore";
        }
        EXPECT_EQ(call->GetState(), csActive);
        engine->HangUp(call);
        engine->ReceiveDatagram(Respond(Last().data, "200 OK"));
    }
}

// An INVITE inside a dialog that is not yet set up, or already over, is answered all the same.
TEST_F(EngineTest, ReinviteInAnUnservedStateIsAnsweredNotIgnored) {
    Register();
    engine->ReceiveDatagram(IncomingInvite("in-491", 1));
    TakeSent();
    engine->ReceiveDatagram(IncomingInvite("in-491", 2));  // still ringing: no dialog yet
    EXPECT_EQ(FirstLines(), Lines{"SIP/2.0 491 Request Pending"});
}

// Transferred by the far end (blind): the REFER is accepted, the target called, and every step of that
// call told back by NOTIFY (message/sipfrag). Once the target answers our call with the far end ends;
// when it refuses, the call with the far end stays.
TEST_F(EngineTest, IncomingBlindTransferCallsTheTargetAndReportsItsProgress) {
    Register();
    struct Case {
        const char* name;
        std::string answer;  // the target's final answer
        bool ends;
    } cases[] = {{"answered", "200 OK", true}, {"busy", "486 Busy Here", false}};
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string callID = "in-refer-" + std::to_string(++number);
        engine->ReceiveDatagram(IncomingInvite(callID, 1));
        auto call = engine->GetCalls().back();
        call->SetState(csRinging);
        engine->Answer(call);
        TakeSent();
        std::string refer = InDialogRequest("REFER", callID, 2);
        refer.insert(refer.find("Contact: "), "Refer-To: <sip:1003@192.0.2.1?Replaces=x>\r\n");
        engine->ReceiveDatagram(refer);
        auto sentNow = TakeSent();
        ASSERT_EQ(sentNow.size(), 3u);
        EXPECT_EQ(FirstLine(sentNow[0].data), "SIP/2.0 202 Accepted");
        EXPECT_EQ(FirstLine(sentNow[1].data), "NOTIFY sip:1002@192.0.2.30:5082 SIP/2.0");
        EXPECT_EQ(Header(sentNow[1].data, "Event"), "refer");
        EXPECT_EQ(Header(sentNow[1].data, "Content-Type"), "message/sipfrag;version=2.0");
        EXPECT_NE(sentNow[1].data.find("\r\n\r\nSIP/2.0 100 Trying\r\n"), std::string::npos);
        EXPECT_EQ(FirstLine(sentNow[2].data), "INVITE sip:1003@192.0.2.1 SIP/2.0");
        const std::string invite = sentNow[2].data;
        EXPECT_EQ(events->Count("Transferred"), number) << "the owner hears which call takes the place";
        auto placed = engine->GetCalls().back();
        engine->ReceiveDatagram(Respond(invite, "180 Ringing"));
        engine->ReceiveDatagram(Respond(invite, "180 Ringing"));  // retransmitted: told once
        sentNow = TakeSent();
        ASSERT_EQ(sentNow.size(), 1u);
        EXPECT_NE(sentNow[0].data.find("\r\n\r\nSIP/2.0 180 Ringing\r\n"), std::string::npos);
        EXPECT_EQ(Header(sentNow[0].data, "Subscription-State"), "active;expires=60");
        if (c.ends)
            engine->ReceiveDatagram(RoutedOk(invite));
        else
            engine->ReceiveDatagram(Respond(invite, c.answer));
        Lines lines;
        std::string notify;
        const auto afterAnswer = TakeSent();
        for (const auto& m : afterAnswer) {
            lines.push_back(FirstLine(m.data).substr(0, FirstLine(m.data).find(' ')));
            if (lines.back() == "NOTIFY") notify = m.data;
        }
        EXPECT_EQ(lines, c.ends ? (Lines{"ACK", "NOTIFY", "BYE"}) : (Lines{"ACK", "NOTIFY"}));
        EXPECT_NE(notify.find("\r\n\r\nSIP/2.0 " + c.answer + "\r\n"), std::string::npos);
        EXPECT_EQ(Header(notify, "Subscription-State"), "terminated;reason=noresource");
        std::string bye;
        for (const auto& m : afterAnswer)
            if (FirstLine(m.data).starts_with("BYE ")) bye = m.data;
        if (c.ends) {
            engine->ReceiveDatagram(Respond(bye, "200 OK"));
            EXPECT_EQ(call->GetState(), csInactive) << "the far end's call is over";
            EXPECT_EQ(placed->GetState(), csActive) << "the target's call goes on";
            engine->HangUp(placed);
        } else {
            EXPECT_EQ(call->GetState(), csActive) << "the far end's call stays when the target refused";
            EXPECT_EQ(placed->GetState(), csInactive);
            engine->HangUp(call);
        }
        engine->ReceiveDatagram(Respond(Last().data, "200 OK"));
        TakeSent();
    }
}

// Dynamic payload numbers go by their rtpmap line: our offer names speex, and an offer of speex/8000 under
// any dynamic number is taken and answered with that number; a number of ours that the offer gives to
// another encoding is not ours there.
TEST_F(EngineTest, DynamicPayloadTypesAreOfferedAndTakenByTheirRtpmap) {
    engine->SetMediaFactory(std::make_shared<TCodecsMedia>(std::set<int>{0, 8, 110}));
    engine->SetCodecs({110, 0, 8});
    Register();
    engine->MakeCall(account, "1002", -1, -1);
    const std::string offer = Last().data;
    EXPECT_NE(offer.find(" RTP/AVP 110 0 8 101\r\n"), std::string::npos) << offer;
    EXPECT_NE(offer.find("a=rtpmap:110 speex/8000\r\n"), std::string::npos) << offer;
    struct Case {
        std::string sdp;     // formats of the m= line, then attribute lines
        std::string answer;  // formats of the answer's m= line; empty: refused with 488
        int codec, payload;
    } cases[] = {
        {"0 97 101\r\na=rtpmap:97 speex/8000\r\na=rtpmap:101 telephone-event/8000", "97 101", 110, 97},
        {"96 101\r\na=rtpmap:96 SPEEX/8000/1", "96 101", 110, 96},
        {"110 0\r\na=rtpmap:110 opus/48000/2", "0 101", 0, -1},
        {"110 101\r\na=rtpmap:110 opus/48000/2", "", -1, -1},
        {"97\r\na=rtpmap:97 speex/16000", "", -1, -1},
        {"110 101", "110 101", 110, -1},  // no rtpmap: the number means what it says
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sdp);
        TakeSent();
        engine->ReceiveDatagram(IncomingInvite("dyn-" + std::to_string(++n), 1, c.sdp));
        if (c.answer.empty()) {
            EXPECT_EQ(FirstLines(), Lines{"SIP/2.0 488 Not Acceptable Here"});
            continue;
        }
        auto call = engine->GetCalls().back();
        EXPECT_EQ(call->GetAudioCodec(), c.codec);
        EXPECT_EQ(call->GetAudioPayload(), c.payload);
        call->SetState(csRinging);
        engine->Answer(call);
        const std::string ok = Last().data;
        EXPECT_NE(ok.find(" RTP/AVP " + c.answer + "\r\n"), std::string::npos) << ok;
        const std::string number = c.answer.substr(0, c.answer.find(' '));
        EXPECT_EQ(ok.find("a=rtpmap:" + number + " speex/8000\r\n") != std::string::npos, c.codec == 110)
            << ok;
    }
}

}  // namespace
}  // namespace vela::voice
