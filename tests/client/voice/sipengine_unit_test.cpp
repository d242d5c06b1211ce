// The engine's dispatch decisions without a network: every outgoing datagram is captured by the send hook
// and the far side's messages are injected as recorded text, so registration and call state machines run
// through tables of message sequences.
#include "client/voice/SipEngine.h"
#include "client/voice/SipMessage.h"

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

struct Sent {
    std::string data, ip;
    int port;
};

// Counts events; never blocks.
class Recorder : public TSipEventHandlerBase {
public:
    void OnInvite(const ISipCallPtr& call) override { Add("Invite"), invited = call; }
    void OnRingBack(const ISipCallPtr&) override { Add("RingBack"); }
    void OnConnect(const ISipCallPtr&) override { Add("Connect"); }
    void OnDisconnect(const ISipCallPtr&) override { Add("Disconnect"); }
    void OnDtmf(const ISipCallPtr&, char digit) override { Add(std::string("Dtmf") + digit); }
    void OnAccountRegistered(const ISipAccountPtr&) override { Add("Registered"); }
    void OnAccountUnregistered(const ISipAccountPtr&) override { Add("Unregistered"); }
    void OnAudioOpen(const ISipCallPtr&) override { Add("AudioOpen"); }
    void OnAudioClose(const ISipCallPtr&) override { Add("AudioClose"); }
    int Count(const std::string& name) {
        std::lock_guard lock(mutex);
        return counts[name];
    }
    std::weak_ptr<ISipCall> invited;

private:
    void Add(const std::string& name) {
        std::lock_guard lock(mutex);
        ++counts[name];
    }
    std::mutex mutex;
    std::map<std::string, int> counts;
};

// The value of a header line of a captured message ("Via", "CSeq" ...), first occurrence.
std::string Header(const std::string& message, const std::string& name) {
    auto at = message.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    at += 4 + name.size();
    return message.substr(at, message.find("\r\n", at) - at);
}

std::string TopViaBranchOf(const std::string& message) {
    const std::string via = Header(message, "Via");
    const auto at = via.find("branch=");
    return at == std::string::npos ? std::string() : via.substr(at + 7, via.find(';', at) - at - 7);
}

std::string FirstLine(const std::string& message) {
    return message.substr(0, message.find("\r\n"));
}

const char* const kAnswerSdp =
    "v=0\r\no=- 1 1 IN IP4 192.0.2.20\r\ns=-\r\nc=IN IP4 192.0.2.20\r\nt=0 0\r\n"
    "m=audio 30000 RTP/AVP 8 0 101\r\na=rtpmap:101 telephone-event/8000\r\n";

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine = CreateSipEngine(0);
        engine->SetEventHandler(events);
        engine->SetSendHook([this](const std::string& data, const std::string& ip, int port) {
            std::lock_guard lock(sentLock);
            sent.push_back({data, ip, port});
        });
        engine->SetActive(true);
        account = engine->AddAccount("", "192.0.2.1", "", "secret1001", "1001");
        account->SetLocalIP("192.0.2.10");
    }
    void TearDown() override { engine->SetActive(false); }

    std::vector<Sent> TakeSent() {
        std::lock_guard lock(sentLock);
        return std::exchange(sent, {});
    }
    Sent Last() {
        std::lock_guard lock(sentLock);
        return sent.empty() ? Sent{} : sent.back();
    }
    // A response of the far side to one of our requests: its Via, From, To (with a tag), Call-ID and CSeq.
    std::string Respond(const std::string& request, const std::string& status, const std::string& extra = {},
                        const std::string& body = {}) {
        std::string to = Header(request, "To");
        if (to.find("tag=") == std::string::npos) to += ";tag=far" + status.substr(0, 3);
        std::string text = "SIP/2.0 " + status + "\r\n";
        for (std::size_t at = request.find("\r\nVia: "); at != std::string::npos;
             at = request.find("\r\nVia: ", at + 1))
            text += request.substr(at + 2, request.find("\r\n", at + 2) - at - 2) + "\r\n";
        text += "From: " + Header(request, "From") + "\r\nTo: " + to +
                "\r\nCall-ID: " + Header(request, "Call-ID") + "\r\nCSeq: " + Header(request, "CSeq") +
                "\r\n" + extra;
        text += body.empty()
                    ? "Content-Length: 0\r\n\r\n"
                    : "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n\r\n" + body;
        return text;
    }
    std::string Register() {
        engine->ConnectAccount(account);
        return Last().data;
    }
    // An incoming INVITE relayed by the registrar (first Via is the registrar's).
    std::string IncomingInvite(const std::string& callID, int cseq, const std::string& payloads = "0 8 101",
                               const std::string& user = "1001") {
        std::string sdp =
            "v=0\r\no=- 5 5 IN IP4 192.0.2.30\r\ns=-\r\nc=IN IP4 192.0.2.30\r\nt=0 0\r\nm=audio 31000 "
            "RTP/AVP " +
            payloads + "\r\n";
        return "INVITE sip:" + user +
               "@192.0.2.10:5075 SIP/2.0\r\n"
               "Via: SIP/2.0/UDP 192.0.2.1:5070;branch=z9hG4bKproxy\r\n"
               "Via: SIP/2.0/UDP 192.0.2.30:5082;rport=5082;branch=z9hG4bKfar\r\n"
               "Record-Route: <sip:192.0.2.1:5070;lr>\r\n"
               "From: <sip:1002@192.0.2.1>;tag=fartag\r\nTo: <sip:1001@192.0.2.1>\r\n"
               "Call-ID: " +
               callID + "\r\nCSeq: " + std::to_string(cseq) +
               " INVITE\r\n"
               "Contact: <sip:1002@192.0.2.30:5082>\r\nContent-Type: application/sdp\r\n"
               "Content-Length: " +
               std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    }
    std::string InDialogRequest(const std::string& method, const std::string& callID, int cseq,
                                const std::string& body = {}) {
        return method +
               " sip:1001@192.0.2.10:5075 SIP/2.0\r\n"
               "Via: SIP/2.0/UDP 192.0.2.1:5070;branch=z9hG4bKp" +
               method +
               "\r\n"
               "From: <sip:1002@192.0.2.1>;tag=fartag\r\nTo: <sip:1001@192.0.2.1>;tag=ourtag\r\n"
               "Call-ID: " +
               callID + "\r\nCSeq: " + std::to_string(cseq) + " " + method +
               "\r\n"
               "Contact: <sip:1002@192.0.2.30:5082>\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    std::vector<std::string> FirstLines() {
        std::vector<std::string> lines;
        for (const auto& s : TakeSent())
            lines.push_back(FirstLine(s.data));
        return lines;
    }

    std::shared_ptr<Recorder> events = std::make_shared<Recorder>();
    ISipEnginePtr engine;
    ISipAccountPtr account;
    std::mutex sentLock;
    std::vector<Sent> sent;
};

using Lines = std::vector<std::string>;

TEST_F(EngineTest, RequestsAreNumberedAcrossTheEngineFromOne) {
    std::string reg = Register();
    EXPECT_EQ(Header(reg, "CSeq"), "1 REGISTER");
    engine->MakeCall(account, "1002", -1, -1);
    EXPECT_EQ(Header(Last().data, "CSeq"), "2 INVITE");
    EXPECT_EQ(Last().ip, "192.0.2.1");
    EXPECT_EQ(Last().port, 5060);
}

TEST_F(EngineTest, RegistrationFollowsTheAnswersItGets) {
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
        TearDown();
        events = std::make_shared<Recorder>();
        SetUp();
        TakeSent();
        std::string request = Register();
        for (const auto& answer : c.answers) {
            std::string challenge =
                answer[0] == '4' && answer[2] != '3'
                    ? std::string(answer.substr(0, 3) == "401" ? "WWW" : "Proxy") +
                          "-Authenticate: Digest realm=\"sip-probe.test\", nonce=\"n1\", qop=\"auth\"\r\n"
                    : std::string();
            engine->ReceiveDatagram(Respond(request, answer, challenge));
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
    for (bool phoneUnregistersFirst : {true, false}) {
        SCOPED_TRACE(phoneUnregistersFirst ? "phone unregisters first" : "deactivation unregisters");
        TearDown();
        events = std::make_shared<Recorder>();
        SetUp();
        engine->ReceiveDatagram(Respond(Register(), "200 OK"));
        ASSERT_EQ(account->GetState(), rsConnected);
        TakeSent();
        auto isUnregistration = [](const std::string& m) {
            return FirstLine(m).rfind("REGISTER ", 0) == 0 && Header(m, "Contact") == "*";
        };
        if (phoneUnregistersFirst) engine->Disconnect(account);
        std::thread deactivation([this] { engine->SetActive(false); });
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
        EXPECT_TRUE(isUnregistration(answered)) << answered;
        EXPECT_EQ(Header(answered, "Expires"), "0");
        EXPECT_EQ(Header(answered, "Authorization").rfind("Digest username=\"1001\"", 0), 0u) << answered;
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
    auto stunned = engine->AddAccount("192.0.2.50:3479", "192.0.2.1", "", "pw", "1003");
    stunned->SetLocalIP("10.1.1.1");
    engine->RegisterAccount(stunned);
    Sent request = Last();
    ASSERT_EQ(request.data.size(), 20u);
    EXPECT_EQ(request.ip, "192.0.2.50");
    EXPECT_EQ(request.port, 3479);
    EXPECT_EQ(stunned->GetState(), rsStunRequest);
    const std::string id = request.data.substr(8, 12);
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
    EXPECT_NE(Header(Last().data, "Contact").find("<sip:1003@203.0.113.7:"), std::string::npos);

    // An answer without any address still moves on; the local address stays in use.
    auto plain = engine->AddAccount("192.0.2.50:3479", "192.0.2.1", "", "pw", "1004");
    plain->SetLocalIP("10.1.1.2");
    engine->RegisterAccount(plain);
    std::string plainId = Last().data.substr(8, 12);
    std::string d("\x01\x01\x00\x08\x21\x12\xA4\x42", 8);
    engine->ReceiveDatagram(d + plainId +
                            std::string("\x80\x22\x00\x04"
                                        "abcd",
                                        8));
    EXPECT_EQ(plain->GetState(), rsConnecting);
    EXPECT_EQ(plain->GetMappedLocalIP(), "10.1.1.2");
    EXPECT_EQ(plain->GetLocalURI().rfind("sip:1004@10.1.1.2:", 0), 0u);
}

TEST_F(EngineTest, NonSipDataAndGarbageAreIgnored) {
    Register();
    TakeSent();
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
    EXPECT_EQ(ports.size(), 999u);
    try {
        engine->MakeCall(account, "1002", -1, -1);
        ADD_FAILURE() << "no port was left";
    } catch (const ESipError& e) {
        EXPECT_STREQ(e.what(), "No local UDP port numbers available.");
    }
    auto calls = engine->GetCalls();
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
    EXPECT_EQ(call->GetRemoteTag(), "far180");
    EXPECT_EQ(call->GetAudioCodec(), 0) << "our first codec that the answer lists";
    EXPECT_EQ(call->GetRemoteRtpAddress(), "192.0.2.20");
    EXPECT_EQ(call->GetRemoteRtpPort(), 30000);
    EXPECT_TRUE(call->GetActive());
    EXPECT_EQ(events->Count("Connect"), 1);
    EXPECT_EQ(events->Count("AudioOpen"), 1);
    EXPECT_EQ(FirstLines(), Lines{"ACK sip:1002@192.0.2.20:5082 SIP/2.0"});

    engine->ReceiveDatagram(okOtherTag);  // the far end did not see our ACK
    EXPECT_EQ(FirstLines(), Lines{"ACK sip:1002@192.0.2.20:5082 SIP/2.0"});
    EXPECT_EQ(events->Count("Connect"), 1);
    EXPECT_EQ(events->Count("AudioOpen"), 1);
}

TEST_F(EngineTest, SecondChallengeOrAFinalErrorEndsTheOutgoingCall) {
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
        for (const auto& answer : c.answers)
            engine->ReceiveDatagram(
                Respond(Last().data, answer, "Proxy-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n"));
        EXPECT_EQ(call->GetState(), csInactive) << c.reason;
        EXPECT_EQ(call->GetReason(), c.reason);
        EXPECT_EQ(FirstLine(Last().data).substr(0, 4), "ACK ") << c.reason;
        EXPECT_TRUE(engine->GetCalls().empty()) << c.reason;
    }
    EXPECT_EQ(events->Count("Disconnect"), 4);
}

TEST_F(EngineTest, EarlyMediaStartsOn183WithoutRingBack) {
    auto call = engine->MakeCall(account, "1002", -1, -1);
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
    EXPECT_EQ(Header(cancel, "CSeq"), "1 CANCEL");
    EXPECT_EQ(Header(cancel, "Via"), Header(invite, "Via")) << "the INVITE's Via";
    engine->ReceiveDatagram(Respond(cancel, "200 canceling"));
    EXPECT_EQ(call->GetState(), csInactive);
    engine->ReceiveDatagram(Respond(invite, "487 Request Terminated"));
    EXPECT_EQ(events->Count("Disconnect"), 1);
}

TEST_F(EngineTest, IncomingInviteAndItsRetransmissionsMakeOneCall) {
    Register();
    TakeSent();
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
    EXPECT_EQ(FirstLines(), (Lines{"SIP/2.0 100 Trying", "SIP/2.0 180 Ringing"}));
    EXPECT_EQ(engine->GetCalls().size(), 1u);
    EXPECT_EQ(events->Count("Invite"), 1);

    call->SetState(csRinging);
    engine->Answer(call);
    std::string ok = Last().data;
    EXPECT_EQ(FirstLine(ok), "SIP/2.0 200 OK");
    EXPECT_NE(ok.find("m=audio " + std::to_string(call->GetLocalRtpPort()) + " RTP/AVP 0 101"),
              std::string::npos);
    TakeSent();
    engine->ReceiveDatagram(IncomingInvite("in-1", 101));  // our 200 was lost
    auto again = TakeSent();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].data, ok) << "answered again as the first time";
    EXPECT_EQ(call->GetState(), csActive);
    EXPECT_EQ(call->GetSessionNo(), 0);
}

TEST_F(EngineTest, IncomingInviteWithoutUserOrCommonCodecMakesNoCall) {
    Register();
    TakeSent();
    std::string noUser = IncomingInvite("in-2", 1);
    noUser.replace(0, noUser.find(" SIP/2.0"), "INVITE sip:192.0.2.10:5075");
    engine->ReceiveDatagram(noUser);
    EXPECT_TRUE(TakeSent().empty());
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
    std::string cancel = InDialogRequest("CANCEL", "in-4", 7);
    engine->ReceiveDatagram(cancel);
    EXPECT_EQ(FirstLines(), (Lines{"SIP/2.0 200 OK", "SIP/2.0 487 Request terminated"}));
    EXPECT_EQ(events->Count("Disconnect"), 1);
    EXPECT_TRUE(engine->GetCalls().empty());
    engine->ReceiveDatagram(cancel);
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
    engine->ReceiveDatagram(bye);
    auto first = TakeSent();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(FirstLine(first[0].data), "SIP/2.0 200 OK");
    EXPECT_EQ(first[0].port, 5070);
    engine->ReceiveDatagram(bye);
    auto second = TakeSent();
    ASSERT_EQ(second.size(), 1u);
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
    reinvite.replace(reinvite.find("To: <sip:1001@192.0.2.1>"), 24, "To: <sip:1001@192.0.2.1>;tag=x");
    engine->ReceiveDatagram(reinvite);
    auto answer = TakeSent();
    ASSERT_EQ(answer.size(), 1u);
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
    engine->ReceiveDatagram(Respond(invite, "200 OK", "Contact: <sip:1002@192.0.2.20:5082>\r\n", kAnswerSdp));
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
    engine->ReceiveDatagram(notify);
    auto lines = FirstLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "SIP/2.0 200 OK");
    EXPECT_EQ(lines[1], "BYE sip:1002@192.0.2.20:5082 SIP/2.0");
    EXPECT_EQ(call->GetState(), csInactive);
    EXPECT_TRUE(engine->GetCalls().empty());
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
    EXPECT_EQ(FirstLines(), Lines{"REFER sip:1002@192.0.2.20:5082 SIP/2.0"});
    EXPECT_EQ(call->GetState(), csAutTransferring);
}

TEST_F(EngineTest, TransferOfARingingIncomingCallRedirectsIt) {
    Register();
    engine->ReceiveDatagram(IncomingInvite("in-7", 1));
    auto call = engine->GetCalls().front();
    call->SetState(csRinging);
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
    engine->ReceiveDatagram(InDialogRequest("INFO", "in-8", 2, "Signal= 5\r\nDuration= 160\r\n"));
    EXPECT_EQ(events->Count("Dtmf5"), 0) << "the account is not registered yet";
    engine->ReceiveDatagram(Respond(reg, "200 OK"));
    TakeSent();
    engine->ReceiveDatagram(InDialogRequest("INFO", "in-8", 3, "Signal= 5\r\nDuration= 160\r\n"));
    EXPECT_EQ(events->Count("Dtmf5"), 1);
    EXPECT_EQ(call->GetUserInput(), "5");
    EXPECT_EQ(FirstLines(), Lines{"SIP/2.0 200 OK"});
}

TEST_F(EngineTest, OperationsOfAnInactiveEngineRaiseNotActive) {
    engine->SetActive(false);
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
        engine->SetActive(true);
        ADD_FAILURE() << "no error";
    } catch (const ESipError& e) {
        EXPECT_STREQ(e.what(), "Already active");
    }
}

TEST_F(EngineTest, CodecListKeepsOnlyRegisteredCodecs) {
    EXPECT_EQ(engine->GetCodecs(), "0 8 3");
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
    engine->SetActive(false);
    // Each request once (the wait for the registrar's answer may repeat them).
    Lines lines;
    std::set<std::string> seen;
    for (const auto& s : TakeSent())
        if (seen.insert(s.data).second) lines.push_back(FirstLine(s.data));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "BYE sip:1002@192.0.2.20:5082 SIP/2.0");
    EXPECT_EQ(lines[1], "REGISTER sip:192.0.2.1 SIP/2.0");
    EXPECT_TRUE(engine->GetCalls().empty());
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
    EXPECT_EQ(Header(message, "Content-Length"), "5");
    EXPECT_EQ(account->GetIMText(), "hello\r\n");
    TakeSent();
    std::string challenge = Respond(message, "407 Proxy Authentication Required",
                                    "Proxy-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n");
    engine->ReceiveDatagram(challenge);
    auto again = TakeSent();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_FALSE(Header(again[0].data, "Proxy-Authorization").empty());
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
    EXPECT_EQ(Header(info, "CSeq"), "3 INFO");
    EXPECT_NE(info.find("\r\n\r\nSignal= 7\r\nDuration= 160\r\n"), std::string::npos);
    engine->TransferCallLine(call, held);
    std::string refer = Last().data;
    EXPECT_EQ(Header(refer, "CSeq"), "4 REFER");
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
    EXPECT_FALSE(Header(reinvite, "Proxy-Authorization").empty());
    EXPECT_NE(Header(reinvite, "To").find(";tag=far200"), std::string::npos)
        << "a re-INVITE carries the To tag";
    engine->ReceiveDatagram(
        Respond(reinvite, "200 OK", "Contact: <sip:1002@192.0.2.20:5082>\r\n", kAnswerSdp));
    EXPECT_EQ(call->GetState(), csHold) << "the answer to a hold keeps the call held";
    engine->UnHold(call);
    EXPECT_EQ(call->GetState(), csActive);
    EXPECT_NE(Last().data.find("a=sendrecv"), std::string::npos);
}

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

// A REFER that fails is reported and the call goes back to where it was; hanging up then sends BYE.
TEST_F(EngineTest, FailedTransferReturnsTheCall) {
    struct Case {
        const char* name;
        bool held;
        std::vector<std::string> answers;  // answers to the REFER, each to the latest one sent
        std::string notify;                // then a NOTIFY with this sipfrag, when set
        int status;
    } cases[] = {
        {"404", false, {"404 Not Found"}, {}, 404},
        {"603 while held", true, {"603 Decline"}, {}, 603},
        {"challenged twice",
         false,
         {"407 Proxy Authentication Required", "407 Proxy Authentication Required"},
         {},
         407},
        {"target busy", false, {"202 Accepted"}, "SIP/2.0 486 Busy Here\r\n", 486},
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
        {"REFER", "in-u", "SIP/2.0 405 Method Not Allowed"},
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
        if (c.status.find("405") != std::string::npos) {
            EXPECT_EQ(Header(sent[0].data, "Allow").find("REFER"), std::string::npos);
        }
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
    EXPECT_EQ(copies(authenticated), answered) << "an answered request is not repeated";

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

// Datagrams from anywhere reach the real socket thread; none of them stops it.
TEST(SipEngineSocket, StrangersDatagramsDoNotStopTheReceivingThread) {
    auto events = std::make_shared<Recorder>();
    auto engine = CreateSipEngine(0);
    engine->SetEventHandler(events);
    std::mutex lock;
    std::vector<std::string> answers;
    engine->SetSendHook([&](const std::string& data, const std::string&, int) {
        std::lock_guard guard(lock);
        answers.push_back(data);
    });
    engine->SetActive(true);
    engine->AddAccount("", "192.0.2.1", "", "pw", "1001");
    const int port = engine->GetBoundPort();
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto send = [&](const std::string& data) {
        ::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    send(std::string(4200, 'A'));
    send(std::string("\x01\x01\x00\x04", 4) + "0123456789ABCDEF");
    send("SIP/2.0 200 OK\r\nCSeq: 1 REGISTER\r\nCall-ID: unknown\r\n\r\n");
    send("BYE sip:x SIP/2.0\r\nCSeq: 9 BYE\r\nCall-ID: unknown\r\n\r\n");
    send(
        "OPTIONS sip:1001@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bKo\r\n"
        "From: <sip:x@127.0.0.1>;tag=1\r\nTo: <sip:1001@127.0.0.1>\r\nCall-ID: o1\r\nCSeq: 1 "
        "OPTIONS\r\n\r\n");
    bool answered = false;
    for (int i = 0; i < 250 && !answered; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::lock_guard guard(lock);
        answered = !answers.empty();
    }
    ::close(fd);
    EXPECT_TRUE(answered) << "the OPTIONS after the junk was answered";
    std::lock_guard guard(lock);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(FirstLine(answers[0]), "SIP/2.0 200 OK");
    engine->SetActive(false);
}

TEST(SipEngineSocket, KeepAliveGoesToEveryAccountServer) {
    auto engine = CreateSipEngine(0);
    std::mutex lock;
    std::vector<std::pair<std::string, int>> keepAlives;
    engine->SetSendHook([&](const std::string& data, const std::string& ip, int port) {
        std::lock_guard guard(lock);
        if (data == "\r\n\r\n") keepAlives.emplace_back(ip, port);
    });
    engine->SetKeepAliveInterval(std::chrono::milliseconds(30));
    engine->SetActive(true);
    engine->AddAccount("", "192.0.2.1", "", "pw", "1001");
    engine->AddAccount("", "192.0.2.2:5080", "", "pw", "1002");
    bool both = false;
    for (int i = 0; i < 250 && !both; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::lock_guard guard(lock);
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
