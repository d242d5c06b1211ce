// The engine under several threads at once, as the phone drives it: the SIP thread handling incoming
// requests while the window ends calls and reads the call list. Deadlocks hang the test (and the
// ThreadSanitizer build of scripts/test-tsan reports lock-order inversions and data races even when the
// threads happen not to meet).
#include "client/voice/SipEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace vela::voice {
namespace {

// An incoming INVITE relayed by the registrar.
std::string IncomingInvite(const std::string& callID) {
    const std::string sdp =
        "v=0\r\no=- 5 5 IN IP4 192.0.2.30\r\ns=-\r\nc=IN IP4 192.0.2.30\r\nt=0 0\r\n"
        "m=audio 31000 RTP/AVP 0 8 101\r\n";
    return "INVITE sip:1001@192.0.2.10:5075 SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 192.0.2.1:5070;branch=z9hG4bK" +
           callID +
           "\r\n"
           "From: <sip:1002@192.0.2.1>;tag=fartag\r\nTo: <sip:1001@192.0.2.1>\r\n"
           "Call-ID: " +
           callID +
           "\r\nCSeq: 1 INVITE\r\n"
           "Contact: <sip:1002@192.0.2.30:5082>\r\nContent-Type: application/sdp\r\n"
           "Content-Length: " +
           std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
}

class EngineThreads : public ::testing::Test {
protected:
    void SetUp() override {
        engine = CreateSipEngine(0);
        engine->SetEventHandler(std::make_shared<TSipEventHandlerBase>());
        engine->SetSendHook([](const std::string&, const std::string&, int) {});
        engine->SetActive(true);
        auto account = engine->AddAccount("", "192.0.2.1", "", "secret1001", "1001");
        account->SetLocalIP("192.0.2.10");
    }
    void TearDown() override { engine->SetActive(false); }

    ISipEnginePtr engine;
};

// An incoming INVITE takes its new call's lock and then the engine's port list; ending a call must not
// take them the other way round, or a hang-up from the window meeting an INVITE deadlocks the phone.
// The call list and each listed call are read from the window meanwhile. Ports of ended calls come back:
// after the race, as many new calls fit as the port range holds.
TEST_F(EngineThreads, IncomingInvitesMeetingHangUpsShareOneLockOrder) {
    constexpr int kCalls = 40;
    engine->SetRtpPortMin(40000);
    engine->SetRtpPortMax(40000 + 2 * (kCalls + 2));  // room for kCalls + 1 calls at once
    std::atomic<bool> done{false};
    std::thread sipThread([&] {
        for (int i = 0; i < kCalls; ++i)
            engine->ReceiveDatagram(IncomingInvite("race-" + std::to_string(i)));
        done = true;
    });
    int ended = 0;
    while (!done || !engine->GetCalls().empty()) {
        for (const auto& call : engine->GetCalls()) {
            // What the window shows of a call in the list, read while the SIP thread still sets it up.
            EXPECT_EQ(call->GetRemoteUser(), "1002");
            EXPECT_NE(call->GetState(), csActive);
            (void)call->GetLocalRtpPort();
            engine->RemoveCall(call);
            ++ended;
        }
        std::this_thread::yield();
    }
    sipThread.join();
    EXPECT_EQ(ended, kCalls);
    for (int i = 0; i <= kCalls; ++i)
        engine->ReceiveDatagram(IncomingInvite("after-" + std::to_string(i)));
    EXPECT_EQ(engine->GetCalls().size(), size_t(kCalls + 1)) << "every ended call gave its RTP port back";
}

}  // namespace
}  // namespace vela::voice
