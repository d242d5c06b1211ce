// TCall's generated accessors: the initial value of each field, and which setters refresh the media (the
// media threads read a snapshot taken on Refresh, so a setter that misses it leaves them stale).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "client/voice/SipCall.h"

namespace vela::voice {
namespace {

// Media that does nothing on Start and Stop and counts each Refresh in an int the test owns, so
// the test can see how many refreshes a setter caused.
class TCountingMedia : public ICallMedia {
public:
    // The counter is held by reference, so it must outlive this object; here it is a local of the
    // test that stays in scope while the call owns the media.
    explicit TCountingMedia(int& refreshes) : refreshes_(refreshes) {}
    void Start() override {}
    void Stop() override {}
    void Refresh() override { ++refreshes_; }

private:
    int& refreshes_;
};

// A call made with two null pointers, an ID and a session number: the tags show that the local tag
// and branch are already filled in at creation, while the remote tag stays empty until it is set.
TEST(SipCallFields, NewCallStartsFromTheDocumentedValues) {
    auto call = TCall::Create(nullptr, nullptr, "call-1", 4321);
    EXPECT_EQ(call->GetCallID(), "call-1");
    EXPECT_EQ(call->GetSessionID(), 4321);
    EXPECT_EQ(call->GetState(), csInactive);
    EXPECT_EQ(call->GetCallType(), ctOutgoing);
    EXPECT_EQ(call->GetSendRecv(), "sendrecv");
    // Codec, payload, OK sequence number and both device IDs start at -1, unlike the local
    // sequence number and the remote RTCP port, which start at 0.
    EXPECT_EQ(call->GetAudioCodec(), -1);
    EXPECT_EQ(call->GetAudioPayload(), -1);
    EXPECT_EQ(call->GetOkSeqNum(), -1);
    EXPECT_EQ(call->GetAudioInDeviceID(), -1);
    EXPECT_EQ(call->GetAudioOutDeviceID(), -1);
    EXPECT_EQ(call->GetSilenceThreshold(), 800);
    EXPECT_EQ(call->GetSilenceTimeout(), 5000);
    EXPECT_TRUE(call->GetEnableAudioIn());
    EXPECT_TRUE(call->GetEnableAudioOut());
    EXPECT_FALSE(call->GetOnHold());
    EXPECT_FALSE(call->GetEstablished());
    EXPECT_FALSE(call->GetActive());
    EXPECT_EQ(call->GetTelephoneEvent(), 101);
    EXPECT_EQ(call->GetTelephoneEventRate(), 8000);
    EXPECT_EQ(call->GetLocalSeqNum(), 0);
    EXPECT_EQ(call->GetRemoteRtcpPort(), 0);
    EXPECT_FALSE(call->GetRemoteRtcpMux());
    EXPECT_FALSE(call->GetLocalTag().empty());
    EXPECT_FALSE(call->GetBranch().empty());
    EXPECT_TRUE(call->GetRemoteTag().empty());
}

// Each case sets one field, checks that the getter returns the new value, and checks that Refresh
// ran exactly once or not at all; a setter that refreshed twice fails as surely as one that never
// did.
TEST(SipCallFields, SettersOfWhatTheMediaReadsRefreshIt) {
    struct Case {
        const char* name;
        std::function<void(ISipCall&)> set;
        std::function<bool(ISipCall&)> stored;
        // Whether this setter must call Refresh on the media.
        bool refreshes;
    } cases[] = {
        {"AudioCodec", [](ISipCall& c) { c.SetAudioCodec(8); },
         [](ISipCall& c) { return c.GetAudioCodec() == 8; }, true},
        {"AudioPayload", [](ISipCall& c) { c.SetAudioPayload(97); },
         [](ISipCall& c) { return c.GetAudioPayload() == 97; }, true},
        {"RemoteRtpPort", [](ISipCall& c) { c.SetRemoteRtpPort(4000); },
         [](ISipCall& c) { return c.GetRemoteRtpPort() == 4000; }, true},
        {"RemoteRtcpPort", [](ISipCall& c) { c.SetRemoteRtcpPort(4003); },
         [](ISipCall& c) { return c.GetRemoteRtcpPort() == 4003; }, true},
        {"RemoteRtcpMux", [](ISipCall& c) { c.SetRemoteRtcpMux(true); },
         [](ISipCall& c) { return c.GetRemoteRtcpMux(); }, true},
        {"RemoteFmtp", [](ISipCall& c) { c.SetRemoteFmtp("useinbandfec=1"); },
         [](ISipCall& c) { return c.GetRemoteFmtp() == "useinbandfec=1"; }, true},
        {"RemoteRtpAddress", [](ISipCall& c) { c.SetRemoteRtpAddress("192.0.2.9"); },
         [](ISipCall& c) { return c.GetRemoteRtpAddress() == "192.0.2.9"; }, true},
        {"OnHold", [](ISipCall& c) { c.SetOnHold(true); }, [](ISipCall& c) { return c.GetOnHold(); }, true},
        {"EnableAudioIn", [](ISipCall& c) { c.SetEnableAudioIn(false); },
         [](ISipCall& c) { return !c.GetEnableAudioIn(); }, true},
        {"EnableAudioOut", [](ISipCall& c) { c.SetEnableAudioOut(false); },
         [](ISipCall& c) { return !c.GetEnableAudioOut(); }, true},
        {"OfferDirection", [](ISipCall& c) { c.SetOfferDirection("sendonly"); },
         [](ISipCall& c) { return c.GetOfferDirection() == "sendonly"; }, true},
        {"TelephoneEvent", [](ISipCall& c) { c.SetTelephoneEvent(96, 48000); },
         [](ISipCall& c) { return c.GetTelephoneEvent() == 96 && c.GetTelephoneEventRate() == 48000; }, true},
        {"State", [](ISipCall& c) { c.SetState(csConnecting); },
         [](ISipCall& c) { return c.GetState() == csConnecting; }, true},
        {"SendRecv", [](ISipCall& c) { c.SetSendRecv("sendonly"); },
         [](ISipCall& c) { return c.GetSendRecv() == "sendonly"; }, false},
        {"RemoteTag", [](ISipCall& c) { c.SetRemoteTag("t9"); },
         [](ISipCall& c) { return c.GetRemoteTag() == "t9"; }, false},
        {"LocalRtpPort", [](ISipCall& c) { c.SetLocalRtpPort(5004); },
         [](ISipCall& c) { return c.GetLocalRtpPort() == 5004; }, false},
        {"Via", [](ISipCall& c) { c.SetVia("Via: x\r\n"); },
         [](ISipCall& c) { return c.GetVia() == "Via: x\r\n"; }, false},
    };
    // One call serves every case, so values pile up (it is still on hold when later fields are
    // set); only the refresh count is compared per case.
    auto call = TCall::Create(nullptr, nullptr, "call-2", 1);
    int refreshes = 0;
    // The call takes ownership of the media through the unique_ptr; the counter stays with the
    // test.
    call->SetMedia(std::make_unique<TCountingMedia>(refreshes));
    for (const Case& c : cases) {
        // The count is taken as a difference, so refreshes from SetMedia or from earlier cases do
        // not matter: if the counter stands at 3, AudioCodec must leave it at 4 and SendRecv at 3.
        const int before = refreshes;
        c.set(*call);
        EXPECT_TRUE(c.stored(*call)) << c.name;
        EXPECT_EQ(refreshes - before, c.refreshes ? 1 : 0) << c.name;
    }
}

}  // namespace
}  // namespace vela::voice
