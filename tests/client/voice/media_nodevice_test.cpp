// A machine without sound hardware (no sound server to reach): the missing devices are found without
// raising, and a call's devices are given up with one reason instead of failing attempt after attempt.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdlib>

#include "client/voice/AudioDevices.h"
#include "client/voice/RtpCallMedia.h"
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

}  // namespace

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
