// A machine without sound hardware (no sound server to reach): the missing devices are found without
// raising, and a call's devices are given up with one reason instead of failing attempt after attempt;
// nothing in the call (ring-back tone, device attach, received frames played out) raises.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "client/core/ThrowHook.h"
#include "client/voice/AudioDevices.h"
#include "client/voice/PhoneRing.h"
#include "client/voice/RtpCallMedia.h"
#include "client/voice/RtpPacket.h"
#include "tests/client/voice/sipengine_engine_fixture.h"

using namespace vela::voice;
using namespace vela::voice::engine_test;

namespace {

class NoSoundDevice : public EngineTest {
protected:
    static void SetUpTestSuite() {
        // Before the first device look-up of this process: the sound server is nowhere.
        setenv("PULSE_SERVER", "unix:/nonexistent/vela-no-sound/native", 1);
        static int argc = 1;
        static char name[] = "media_nodevice_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }
};

std::atomic<int> gThrows{0};

// A UDP socket on a free loopback port: the far end's RTP.
struct TFarEnd {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int port = 0;
    TFarEnd() {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
            port = ntohs(addr.sin_port);
    }
    ~TFarEnd() { ::close(fd); }
    void SendPcmu(int toPort, uint16_t seq) {
        std::vector<uint8_t> packet(kRtpHeaderSize + kFrameSamples, 0xFF);
        WriteRtpHeader(packet.data(), kPayloadPCMU, seq, seq * 160u, 0x5EED);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(uint16_t(toPort));
        ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
};

}  // namespace

// The whole of a call as the phone runs it, counting every C++ throw of the process: the ring-back tone
// gives up at once, the devices are given up once, and the frames the far end sends are played out into
// no speaker without trying a device again.
TEST_F(NoSoundDevice, NothingInACallRaisesOrTriesADeviceAgain) {
    engine->SetMediaFactory(std::make_shared<TRtpMediaFactory>());
    Register();
    auto call = engine->MakeCall(account, "1002", -1, -1);
    gThrows = 0;
    vela::core::SetThrowObserver([](void*, const std::type_info*, void*) { ++gThrows; });
    // The count sees a device being tried: opening one raises.
    EXPECT_THROW(AudioOutDevice(-1), EAudioDeviceError);
    ASSERT_EQ(gThrows.exchange(0), 1);
    {
        TRingThread tone(kRingResource, 0, QString(), 50, -1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!tone.Finished() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(tone.Finished()) << "no tone without a device";
    }
    EXPECT_EQ(AttachCallDevices(*call).size(), 2);
    TFarEnd far;
    ASSERT_GT(far.port, 0);
    call->SetRemoteRtpAddress("127.0.0.1");
    call->SetRemoteRtpPort(far.port);
    call->SetActive(true);
    TRtpCallMedia* media = CallMedia(*call);
    ASSERT_TRUE(media && media->Running());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (uint16_t seq = 1; media->Session().JitterStats().played < 25; ++seq) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the far end's frames were not played out";
        far.SendPcmu(call->GetLocalRtpPort(), seq);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    call->SetActive(false);
    engine->HangUp(call);
    vela::core::SetThrowObserver(nullptr);
    EXPECT_EQ(gThrows.load(), 0);
}

TEST_F(NoSoundDevice, DevicesAreFoundMissingAndTheCallGoesOnWithoutAudio) {
    EXPECT_EQ(AudioOutDeviceProblem(-1).toStdString(), kErrNoDriver);
    EXPECT_EQ(AudioInDeviceProblem(-1).toStdString(), kErrNoDriver);
    EXPECT_EQ(AudioOutDeviceProblem(2).toStdString(), kErrNoDriver);

    engine->SetMediaFactory(std::make_shared<TRtpMediaFactory>());
    Register();
    auto call = engine->MakeCall(account, "1002", -1, -1);
    ASSERT_TRUE(CallMedia(*call));
    const QStringList errors = AttachCallDevices(*call);
    EXPECT_EQ(errors, (QStringList{kErrNoDriver, kErrNoDriver}));
    EXPECT_FALSE(CallMedia(*call)->Speaker());
    EXPECT_FALSE(CallMedia(*call)->Microphone());
    engine->HangUp(call);
}
