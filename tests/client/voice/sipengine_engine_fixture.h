// The engine without a network, shared by its dispatch tests: every outgoing datagram is captured by the
// send hook and the far side's messages are injected as text.
#pragma once

#include "client/voice/SipEngine.h"
#include "client/voice/SipMessage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vela::voice::engine_test {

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
    void OnTransferred(const ISipCallPtr&, const ISipCallPtr&) override { Add("Transferred"); }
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

// A media that has the codecs of the given payload numbers and makes no call media: what the engine
// offers and takes follows from it alone.
struct TCodecsMedia : ICallMediaFactory {
    explicit TCodecsMedia(std::set<int> payloads) : codecs(std::move(payloads)) {}
    bool CodecRegistered(int payload) override { return codecs.count(payload) > 0; }
    std::unique_ptr<ICallMedia> CreateMedia(ISipCall&) override { return nullptr; }
    std::set<int> codecs;
};

// The value of a header line of a captured message ("Via", "CSeq" ...), first occurrence.
inline std::string Header(const std::string& message, const std::string& name) {
    auto at = message.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    at += 4 + name.size();
    return message.substr(at, message.find("\r\n", at) - at);
}

inline std::string TopViaBranchOf(const std::string& message) {
    const std::string via = Header(message, "Via");
    const auto at = via.find("branch=");
    return at == std::string::npos ? std::string() : via.substr(at + 7, via.find(';', at) - at - 7);
}

inline std::string FirstLine(const std::string& message) {
    return message.substr(0, message.find("\r\n"));
}

inline const char* const kAnswerSdp =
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
        // The dispatch tables look at each message once: repetitions are kept far out of their way (the
        // retransmission test sets its own interval).
        engine->SetRetransmitInterval(std::chrono::seconds(60));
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

}  // namespace vela::voice::engine_test
