// The call's RTP socket on loopback: the receive path learns where each datagram came from, and media
// from any other address or port than the far end's is dropped before it is played or followed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "client/voice/CodecG711.h"
#include "client/voice/RtpPacket.h"
#include "client/voice/RtpSession.h"
#include "client/voice/SipTransport.h"

using namespace vela::voice;
using namespace std::chrono_literals;

namespace {

// Collects played frames; a test waits for a number of them.
struct TWaitingSpeaker : ISipSpeaker {
    void Play(const void* buffer, int) override {
        std::lock_guard guard(lock);
        firstSamples.push_back(*static_cast<const int16_t*>(buffer));
        played.notify_all();
    }
    bool BuffersAvailable() override { return true; }
    std::vector<int> WaitFor(size_t count) {
        std::unique_lock guard(lock);
        played.wait_for(guard, 30s, [&] { return firstSamples.size() >= count; });
        return firstSamples;
    }
    std::mutex lock;
    std::condition_variable played;
    std::vector<int> firstSamples;
};

struct TNoEvents : IRtpSessionEvents {
    void OnMediaDtmf(char) override {}
    void OnMediaSilence() override {}
    void OnMediaStopPlaying() override {}
    bool MediaCallActive() override { return true; }
};

std::vector<uint8_t> Frame(int type, uint16_t seq, int16_t value) {
    std::vector<uint8_t> p(kRtpHeaderSize + 160);
    WriteRtpHeader(p.data(), type, seq, seq * 160u, 0x5EED);
    uint8_t code = type == kPayloadPCMA ? UlawToAlaw(LinearToUlaw(value)) : LinearToUlaw(value);
    std::fill(p.begin() + kRtpHeaderSize, p.end(), code);
    return p;
}

}  // namespace

TEST(RtpSocketSource, OnlyTheFarEndsAddressAndPortArePlayed) {
    RegisterStandardCodecs();
    TNoEvents events;
    // The test is the playout clock: a tick once the datagrams it waits for are in the buffer.
    std::atomic<int64_t> now{1'000'000};
    TRtpSession session(&events, [&] { return now.load(); });
    TJitterSettings immediate;
    immediate.minDelayMs = immediate.startDelayMs = immediate.marginMs = 0;
    session.SetJitterSettings(immediate);
    session.SetCodec(kPayloadPCMU);
    auto speaker = std::make_shared<TWaitingSpeaker>();
    session.SetSpeaker(speaker);
    auto ignore = [](const char*, std::size_t) {};
    auto noError = [](const std::string&) {};
    TUdpSocket farEnd(0, ignore, noError), stranger(0, ignore, noError);
    session.SetExpectedSource(RtpSourceOf("127.0.0.1", farEnd.LocalPort()));
    TUdpSocket local(
        TUdpSocket::TWithSender{}, 0,
        [&](const char* data, std::size_t length, const TUdpPeer& from) {
            session.OnReceiveAudio(reinterpret_cast<const uint8_t*>(data), int(length),
                                   {from.address, from.port});
        },
        noError);
    auto send = [&](TUdpSocket& from, const std::vector<uint8_t>& packet) {
        from.Send(reinterpret_cast<const char*>(packet.data()), packet.size(), local.LocalPort(),
                  "127.0.0.1");
    };
    // The stranger sends first and is taken for a far end behind a NAT; the far end's own address and
    // port, read from each datagram, take over as soon as it sends, and the stranger is dropped.
    auto playWhenBuffered = [&](int64_t packets, int ticks) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (session.JitterStats().received < packets && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        for (int i = 0; i < ticks; ++i) {
            session.PlayoutTick();
            now += 20;
        }
    };
    send(stranger, Frame(kPayloadPCMU, 1, -3000));
    playWhenBuffered(1, 1);
    ASSERT_EQ(speaker->WaitFor(1).size(), 1u);
    send(farEnd, Frame(kPayloadPCMU, 2, 1000));
    send(stranger, Frame(kPayloadPCMA, 3, -3000));  // another codec: neither played nor followed
    send(stranger, Frame(kPayloadPCMU, 3, -3000));
    send(farEnd, Frame(kPayloadPCMU, 3, 2000));
    send(stranger, Frame(kPayloadPCMU, 4, -3000));
    send(farEnd, Frame(kPayloadPCMU, 4, 3000));
    playWhenBuffered(4, 3);
    auto played = speaker->WaitFor(4);
    ASSERT_EQ(played.size(), 4u);
    EXPECT_NEAR(played[0], -3000, 130);
    EXPECT_NEAR(played[1], 1000, 40);
    EXPECT_NEAR(played[2], 2000, 70);
    EXPECT_NEAR(played[3], 3000, 130);
    EXPECT_EQ(session.CodecId(), kPayloadPCMU);
}
