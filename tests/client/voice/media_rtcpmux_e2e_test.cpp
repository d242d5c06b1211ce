// RTCP on the RTP port (RFC 5761) with far ends on loopback through kamailio: baresip with its rtcp_mux
// setting on answers our offer with a=rtcp-mux and reports flow both ways over the RTP ports; a stock
// baresip (rtcp_mux off) keeps them on the RTP port + 1; a scripted far end shows, socket by socket,
// that our reports leave for its RTP port and never for the one above it.
#include <gtest/gtest.h>

#include <optional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "client/voice/AudioVirtualDevices.h"
#include "client/voice/RtcpPacket.h"
#include "client/voice/RtpCallMedia.h"
#include "sipengine_far_ends.h"

namespace vela::voice::test {
namespace {

namespace fs = std::filesystem;

struct Peers : RegistrarPeers {
    Baresip muxed, plain;

    Peers() : RegistrarPeers("rtcpmux-e2e") {
        if (!failure.empty()) return;
        const fs::path tone = scratch.path() / "tone440.wav";
        WriteToneWav(tone, 60, 440);
        muxed.SetRtcpMux(true);
        StartFarEnds(
            {{muxed, "muxed", "1002", tone, "auto", "pcmu"}, {plain, "plain", "1003", tone, "auto", "pcmu"}});
    }
};

Peers* peers = nullptr;
[[maybe_unused]] auto* const environment =
    ::testing::AddGlobalTestEnvironment(new StopPeersAfterLastTest(peers));

// Every call gets a microphone on the clock, so we send RTP and our reports are SRs.
class MicrophoneEvents : public EventRecorder {
public:
    void OnAudioOpen(const ISipCallPtr& call) override {
        if (auto* media = CallMedia(*call)) media->SetMicrophone(std::make_shared<TClockMicrophone>());
        EventRecorder::OnAudioOpen(call);
    }
    void OnAudioClose(const ISipCallPtr& call) override {
        if (auto* media = CallMedia(*call)) media->SetMicrophone(nullptr);
        EventRecorder::OnAudioClose(call);
    }
};

class RtcpMuxEndToEnd : public FarEndCallTest<MicrophoneEvents> {
protected:
    RtcpMuxEndToEnd() : FarEndCallTest(26000, 50) {}
    RegistrarPeers& SharedPeers() override {
        if (!peers) peers = new Peers();
        return *peers;
    }
    // Waits until the far end's reports have given the call a round trip.
    ::testing::AssertionResult RoundTripMeasured(Baresip& far, const ISipCallPtr& call) {
        if (!CallMedia(*call)) return ::testing::AssertionFailure() << "the call has no media";
        if (!WaitUntil([&] { return Quality(call).roundTripMs.has_value(); }, 60s))
            return ::testing::AssertionFailure() << RtcpQualityText(Quality(call)) << "\n" << far.ReadLog();
        return ::testing::AssertionSuccess();
    }
    static TRtcpQuality Quality(const ISipCallPtr& call) { return CallMedia(*call)->Session().Quality(); }
};

// Both sides offer and accept rtcp-mux: the far end's reports all reach our RTP socket, and it echoes our
// sender reports (so it read them), which gives the round trip. (It reads its RTP port + 1 too, so which
// port ours went to is pinned by the scripted far end below.)
TEST_F(RtcpMuxEndToEnd, ReportsFlowBothWaysOverTheRtpPortsWhenTheFarEndAcceptsMux) {
    Baresip& far = peers->muxed;
    const auto mark = far.Mark();
    auto call = Dial(far, "1002");
    ASSERT_TRUE(call) << events->LogText();
    EXPECT_TRUE(call->GetRemoteRtcpMux()) << "its answer has a=rtcp-mux";
    ASSERT_TRUE(RoundTripMeasured(far, call));
    const TRtcpQuality q = Quality(call);
    RecordProperty("rtcp", RtcpQualityText(q));
    EXPECT_GE(q.reportsReceived, 1);
    EXPECT_EQ(q.reportsReceivedOnRtpPort, q.reportsReceived) << "none came to the RTP port + 1";
    EXPECT_TRUE(q.farReported);
    EXPECT_LT(*q.roundTripMs, 1000) << "loopback";
    EXPECT_TRUE(far.WaitEvent("CALL_RTCP", mark, 10s)) << "the far end reports reading ours";
    HangUp(far, call);
    EXPECT_TRUE(WaitUntil(
        [&] { return events->LogText().find("; reports on the RTP port") != std::string::npos; }, 5s))
        << events->LogText();
}

// A stock far end answers without a=rtcp-mux: reports stay on the RTP port + 1 both ways.
TEST_F(RtcpMuxEndToEnd, WithoutMuxInTheAnswerReportsStayOnThePortAbove) {
    Baresip& far = peers->plain;
    auto call = Dial(far, "1003");
    ASSERT_TRUE(call) << events->LogText();
    EXPECT_FALSE(call->GetRemoteRtcpMux());
    ASSERT_TRUE(RoundTripMeasured(far, call));
    EXPECT_GE(Quality(call).reportsReceived, 1);
    EXPECT_EQ(Quality(call).reportsReceivedOnRtpPort, 0);
    HangUp(far, call);
    ASSERT_TRUE(WaitUntil([&] { return events->LogText().find("RTCP: received") != std::string::npos; }, 5s));
    EXPECT_EQ(events->LogText().find("reports on the RTP port"), std::string::npos);
}

// A UDP socket on 127.0.0.1.
class LoopbackSocket {
public:
    explicit LoopbackSocket(int port) : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(uint16_t(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~LoopbackSocket() { ::close(fd_); }
    bool Bound() const { return bound_; }
    // The next datagram, or none after the time-out.
    std::optional<std::vector<uint8_t>> Receive(std::chrono::milliseconds timeout) {
        pollfd pfd{fd_, POLLIN, 0};
        if (::poll(&pfd, 1, int(timeout.count())) <= 0) return std::nullopt;
        std::vector<uint8_t> data(2048);
        const ssize_t n = ::recv(fd_, data.data(), data.size(), 0);
        if (n < 0) return std::nullopt;
        data.resize(size_t(n));
        return data;
    }
    void SendTo(int port, const std::vector<uint8_t>& data) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

private:
    int fd_;
    bool bound_ = false;
};

// The scripted far end answers with a=rtcp-mux and listens on its RTP port and the one above it: our
// reports arrive on the RTP port among the media, nothing on the port above; its report sent from its
// RTP port to ours is read as multiplexed.
TEST_F(RtcpMuxEndToEnd, OurReportsGoToTheScriptedFarEndsRtpPortAndItsAreReadFromOurs) {
    ScriptedPeer peer;
    ASSERT_TRUE(peer.Register("1005", "secret1005", peers->kamailio.Port()));
    std::unique_ptr<LoopbackSocket> rtp, above;
    int port = 0;
    for (int attempt = 0; attempt < 10 && !(rtp && rtp->Bound() && above->Bound()); ++attempt) {
        port = vela::test::FreeUdpPort() & ~1;
        rtp = std::make_unique<LoopbackSocket>(port);
        above = std::make_unique<LoopbackSocket>(port + 1);
    }
    ASSERT_TRUE(rtp->Bound() && above->Bound());

    auto call = engine->MakeCall(account, "1005", -1, -1);
    TSipMessage invite;
    ASSERT_TRUE(peer.ReceiveRequest("INVITE", 10s, invite));
    EXPECT_TRUE(invite.RtcpMux) << "our offer proposes it";
    peer.Send(peer.Reply(invite, "200 OK", "sp1", ScriptedPeer::Sdp(port, "0 101", "a=rtcp-mux\r\n")),
              account->GetServerPort());
    TSipMessage ack;
    ASSERT_TRUE(peer.ReceiveRequest("ACK", 10s, ack));
    ASSERT_TRUE(WaitUntil([&] { return call->GetState() == csActive; }, 5s));
    EXPECT_TRUE(call->GetRemoteRtcpMux());

    // Our first report comes 1-3 s into the call, between RTP packets.
    int media = 0;
    std::optional<TRtcpCompound> ours;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!ours && std::chrono::steady_clock::now() < until) {
        auto datagram = rtp->Receive(100ms);
        if (!datagram) continue;
        if (LooksLikeRtcp(datagram->data(), datagram->size()))
            ours = ParseRtcpCompound(datagram->data(), datagram->size());
        else
            ++media;
    }
    ASSERT_TRUE(ours && ours->report) << media << " RTP packets and no report";
    EXPECT_GT(media, 10);
    EXPECT_TRUE(ours->report->sender) << "we send, so it is an SR";
    EXPECT_FALSE(above->Receive(0ms)) << "nothing goes to the RTP port + 1";

    TRtcpReport report;
    report.ssrc = 0x5C5C0001;
    const std::vector<uint8_t> theirs = BuildRtcpCompound(report, "scripted");
    auto* session = &CallMedia(*call)->Session();
    rtp->SendTo(std::stoi(invite.RtpPort), theirs);
    EXPECT_TRUE(WaitUntil([&] { return session->Quality().reportsReceivedOnRtpPort == 1; }, 5s));
    engine->HangUp(call);
    TSipMessage bye;
    EXPECT_TRUE(peer.ReceiveRequest("BYE", 10s, bye));
    peer.Unregister();
}

}  // namespace
}  // namespace vela::voice::test
