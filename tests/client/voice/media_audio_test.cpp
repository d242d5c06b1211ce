// Capture and playback through real device code on a private PulseAudio: device names and numbers,
// errors, a FIFO microphone bit-exact, a tone through speaker and loopback microphone, and RTP between
// two media sessions over loopback UDP with the devices at both ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>

#include <chrono>
#include <cmath>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include "client/voice/AudioDevices.h"
#include "client/voice/AudioMicrophone.h"
#include "client/voice/AudioSpeaker.h"
#include "client/voice/PhoneRing.h"
#include "client/voice/PlayoutClock.h"
#include "client/voice/RtpSession.h"
#include "client/voice/SipTransport.h"
#include "client/voice/Wav.h"
#include "media_pulse.h"
#include "media_signal.h"
#include "support/PeerProcess.h"

using namespace vela::voice;
using namespace vela::voice::test;
using namespace std::chrono_literals;

namespace {

// Shared by every test: built once by the environment below, and the FIFO tests read the write end
// of the test microphone from it.
vela::voice::test::TPrivatePulse* gPulse = nullptr;
// Holds the result of Start(); while it is false the Audio fixture skips each test, so a machine
// without the daemon reports skips instead of failures.
bool gPulseUp = false;

// Registered as a global environment, so SetUp runs once before the first test and TearDown once
// after the last.
class PulseEnvironment : public ::testing::Environment {
public:
    // The daemon starts before the Qt application is created. The argument holders are static
    // because QCoreApplication keeps references to argc and argv for its whole life.
    void SetUp() override {
        gPulse = new vela::voice::test::TPrivatePulse;
        gPulseUp = gPulse->Start();
        static int argc = 1;
        static char name[] = "media_audio_test";
        static char* argv[] = {name, nullptr};
        app_ = new QCoreApplication(argc, argv);
    }
    // The application goes first and the daemon last, the reverse of the order they were made in.
    void TearDown() override {
        delete app_;
        delete gPulse;
    }

private:
    QCoreApplication* app_ = nullptr;
};

// Registration happens during static initialisation, before main runs the tests. Google Test takes
// ownership of the environment, and the pointer is kept only for this side effect.
[[maybe_unused]] auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new PulseEnvironment);

// Sink that appends every frame a microphone delivers. The mutex guards samples between
// OnMicrophone and Take, which the test thread calls while capture is still running.
struct TCollector : IAudioFrameSink {
    std::mutex lock;
    std::vector<int16_t> samples;
    void OnMicrophone(const int16_t* frame, int count) override {
        std::lock_guard guard(lock);
        samples.insert(samples.end(), frame, frame + count);
    }
    // Returns a copy, so the caller can inspect it while new frames keep arriving.
    std::vector<int16_t> Take() {
        std::lock_guard guard(lock);
        return samples;
    }
};

// Plays samples at Rate in real time: one frame every 20 ms while the speaker has a free buffer.
void PlayPaced(ISipSpeaker& speaker, const std::vector<int16_t>& samples, int rate = kSampleRate) {
    const size_t frame = size_t(FrameSamplesAt(rate));
    auto next = std::chrono::steady_clock::now();
    // Only whole frames are played; a partial frame at the end of samples is dropped.
    for (size_t at = 0; at + frame <= samples.size(); at += frame) {
        // When no buffer is free, that frame is skipped rather than waited for, so pacing stays
        // real-time and the output has a gap.
        if (speaker.BuffersAvailable()) speaker.Play(samples.data() + at, int(frame * 2));
        // The deadline is absolute, so time spent in Play does not build up as drift.
        next += 20ms;
        std::this_thread::sleep_until(next);
    }
}

// Plays silence until the loopback microphone delivers audio: the first stream of a fresh daemon
// takes a moment before the null sink starts consuming.
bool WarmUp(ISipSpeaker& speaker, TCollector& collector, int rate = kSampleRate) {
    // Each round plays ten frames of silence.
    std::vector<int16_t> silence(size_t(FrameSamplesAt(rate)) * 10, 0);
    // A fifth of a second of samples, 1600 at 8000 Hz, counts as proof that the loopback is
    // flowing; at most 50 rounds are tried.
    const size_t enough = size_t(rate) / 5;
    for (int i = 0; i < 50 && collector.Take().size() < enough; ++i)
        PlayPaced(speaker, silence, rate);
    return collector.Take().size() >= enough;
}

class Audio : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gPulseUp) GTEST_SKIP() << "no private PulseAudio (pulseaudio/pactl missing?)";
    }
};

}  // namespace

TEST_F(Audio, DevicesAreFoundByName) {
    QStringList outputs = AudioOutDeviceNames();
    QStringList inputs = AudioInDeviceNames();
    EXPECT_TRUE(outputs.contains(vela::voice::test::TPrivatePulse::kSpeaker))
        << outputs.join(",").toStdString();
    EXPECT_TRUE(outputs.contains(vela::voice::test::TPrivatePulse::kHeadset));
    EXPECT_TRUE(inputs.contains(vela::voice::test::TPrivatePulse::kLoopbackMic))
        << inputs.join(",").toStdString();
    EXPECT_TRUE(inputs.contains(vela::voice::test::TPrivatePulse::kFifoMic));
    // The ID is the index of the name in the output list, which the next check confirms.
    int headset = AudioOutDeviceNameToDeviceID(vela::voice::test::TPrivatePulse::kHeadset);
    ASSERT_GE(headset, 0);
    EXPECT_EQ(outputs.at(headset), vela::voice::test::TPrivatePulse::kHeadset);
    // Unknown and empty names both give -1.
    EXPECT_EQ(AudioOutDeviceNameToDeviceID("No such device"), -1);
    EXPECT_EQ(AudioInDeviceNameToDeviceID(""), -1);
}

// The device number is checked when the device is opened: an index far past the end and a negative
// one both throw EAudioDeviceError.
TEST_F(Audio, BadDeviceNumberRaisesTheDeviceText) {
    try {
        TSpeaker speaker(99);
        FAIL() << "opened device 99";
    } catch (const EAudioDeviceError& e) {
        EXPECT_STREQ(e.what(), "Specified device identifier is out of range.");
    }
    EXPECT_THROW(TMicrophone(-2), EAudioDeviceError);
}

TEST_F(Audio, FifoMicrophoneDeliversFramesBitExact) {
    TCollector collector;
    TMicrophone microphone(AudioInDeviceNameToDeviceID(vela::voice::test::TPrivatePulse::kFifoMic));
    microphone.SetCall(&collector);
    // The values run from -12000 up to 11997 in steps of 3, so every sample is distinct and
    // std::find below can locate the start without ambiguity.
    std::vector<int16_t> ramp(8000);
    for (int i = 0; i < 8000; ++i)
        ramp[i] = static_cast<int16_t>(i * 3 - 12000);
    // Opening a FIFO write-only with O_NONBLOCK fails when no reader has it open, so this also
    // checks that the daemon is reading it.
    int fd = open(gPulse->MicFifo().c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, ramp.data(), ramp.size() * 2), ssize_t(ramp.size() * 2));
    close(fd);
    // Waits at most 100 × 50 ms = 5 s for 7680 samples, a bit less than the 8000 written, because
    // only whole frames are delivered.
    for (int i = 0; i < 100 && collector.Take().size() < 7680; ++i)
        std::this_thread::sleep_for(50ms);
    // The sink is detached before reading, so nothing is appended during the comparison.
    microphone.SetCall(nullptr);
    auto got = collector.Take();
    ASSERT_GE(got.size(), 7680u);
    EXPECT_EQ(got.size() % kFrameSamples, 0u) << "whole 20 ms frames";
    // The ramp arrives unchanged (leading silence, if any, aside).
    auto start = std::find(got.begin(), got.end(), ramp[0]);
    ASSERT_NE(start, got.end());
    size_t offset = size_t(start - got.begin());
    // Only the part that arrived after the start is compared, and at least 7000 samples of it must
    // be there.
    size_t n = std::min(got.size() - offset, ramp.size());
    EXPECT_GE(n, 7000u);
    EXPECT_TRUE(std::equal(ramp.begin(), ramp.begin() + long(n), start));
}

// At each rate a call runs its devices at: 8 kHz, and 16 kHz for Opus, where a 6 kHz tone goes through.
TEST_F(Audio, ToneThroughSpeakerReachesTheLoopbackMicrophone) {
    const struct {
        int rate;
        double hz, least;  // the sound server's own resampling softens 6 kHz a little (about 2 dB)
    } rows[] = {{kSampleRate, 440, 10500}, {kWidebandRate, 6000, 7500}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.rate);
        // The speaker is opened at the row's rate, and SampleRate must report that rate back.
        TSpeaker speaker(AudioOutDeviceNameToDeviceID(vela::voice::test::TPrivatePulse::kSpeaker), r.rate);
        EXPECT_EQ(speaker.SampleRate(), r.rate);
        TCollector collector;
        TMicrophone microphone(AudioInDeviceNameToDeviceID(vela::voice::test::TPrivatePulse::kLoopbackMic),
                               r.rate);
        microphone.SetCall(&collector);
        ASSERT_TRUE(WarmUp(speaker, collector, r.rate));
        PlayPaced(speaker, Tone(r.rate, r.hz, 12000, r.rate), r.rate);
        // The 600 ms wait lets the end of the tone drain through the sink and into the loopback
        // microphone.
        std::this_thread::sleep_for(600ms);
        microphone.SetCall(nullptr);
        auto got = collector.Take();
        // At least one second of capture at the row's rate is required.
        ASSERT_GE(got.size(), size_t(r.rate));
        const double level = BestToneLevel(got, r.hz, r.rate);
        EXPECT_GT(level, r.least);
        EXPECT_LT(level, 13500);
        // A low level at 1 kHz shows that the capture is the tone, not broadband noise.
        EXPECT_LT(BestToneLevel(got, 1000, r.rate), 500);
    }
}

TEST_F(Audio, RtpBetweenTwoSessionsThroughTheDevices) {
    // A: FIFO microphone -> session A (PCMA) -> UDP -> session B -> speaker -> loopback microphone.
    RegisterStandardCodecs();
    // Callbacks that do nothing. MediaCallActive answers true so that both sessions act as if a
    // call is running.
    struct TNoEvents : IRtpSessionEvents {
        void OnMediaDtmf(char) override {}
        void OnMediaSilence() override {}
        void OnMediaStopPlaying() override {}
        bool MediaCallActive() override { return true; }
    } events;
    TRtpSession a(&events), b(&events);
    a.SetCodec(kPayloadPCMA);
    b.SetCodec(kPayloadPCMU);  // B plays what A sends and keeps its own send codec
    // The clock calls PlayoutTick on B, which is what drives B's playout.
    TPlayoutClock playoutB([&] { b.PlayoutTick(); });
    int portA = vela::test::FreeUdpPort(), portB = vela::test::FreeUdpPort();
    // Every datagram arriving on B's port goes straight to session B.
    TUdpSocket socketB(
        portB,
        [&](const char* d, std::size_t n) { b.OnReceiveAudio(reinterpret_cast<const uint8_t*>(d), int(n)); },
        [](const std::string&) {});
    // A's socket only sends; anything it receives is ignored.
    TUdpSocket socketA(
        portA, [](const char*, std::size_t) {}, [](const std::string&) {});
    // Carries each RTP packet from A to B's port on loopback.
    struct TSender : IRtpSender {
        TUdpSocket& socket;
        int port;
        explicit TSender(TUdpSocket& s, int p) : socket(s), port(p) {}
        void SendRtp(const uint8_t* data, int length) override {
            socket.Send(reinterpret_cast<const char*>(data), std::size_t(length), port, "127.0.0.1");
        }
    } sender(socketA, portB);
    a.SetSender(&sender);
    // Kept in a shared_ptr because SetSpeaker takes it in that form.
    auto speaker =
        std::make_shared<TSpeaker>(AudioOutDeviceNameToDeviceID(vela::voice::test::TPrivatePulse::kSpeaker));
    TCollector heard;
    TMicrophone loopback(AudioInDeviceNameToDeviceID(vela::voice::test::TPrivatePulse::kLoopbackMic));
    loopback.SetCall(&heard);
    // Warm-up happens before B is given the speaker, so B's first frames reach a sink that is
    // already consuming.
    ASSERT_TRUE(WarmUp(*speaker, heard));
    b.SetSpeaker(speaker);
    TMicrophone fifoMic(AudioInDeviceNameToDeviceID(vela::voice::test::TPrivatePulse::kFifoMic));
    // Session A is the FIFO microphone's sink, so each frame written below is encoded and sent.
    fifoMic.SetCall(&a);
    // The FIFO microphone delivers whatever is written at once: write it in real time.
    auto tone = Tone(12000, 1000, 10000);
    int fd = open(gPulse->MicFifo().c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    auto next = std::chrono::steady_clock::now();
    // One frame of kFrameBytes is written per 20 ms. The write must be accepted whole, or the FIFO
    // has filled up.
    for (size_t at = 0; at < tone.size(); at += kFrameSamples) {
        ASSERT_EQ(write(fd, tone.data() + at, kFrameBytes), ssize_t(kFrameBytes));
        next += 20ms;
        std::this_thread::sleep_until(next);
    }
    close(fd);
    // The 800 ms wait lets the last packets cross UDP, play out and come back through the
    // loopback.
    std::this_thread::sleep_for(800ms);
    // Sources are detached first and the sender last, so nothing is sent after the wait.
    fifoMic.SetCall(nullptr);
    loopback.SetCall(nullptr);
    a.SetSender(nullptr);
    // Receiving PCMA does not change B's own send codec.
    EXPECT_EQ(b.CodecId(), kPayloadPCMU);
    auto got = heard.Take();
    // The 1 kHz tone at 10000 has to survive PCMA coding, playback and capture within ±1500.
    EXPECT_NEAR(BestToneLevel(got, 1000), 10000, 1500);
}

TEST_F(Audio, RingToneClipFromFileOrBuiltInIsHeard) {
    vela::test::ScratchDir dir("media-ring");
    auto file = QString::fromStdString((dir.path() / "ring.wav").string());
    // One second of 600 Hz at amplitude 9000, written as an 8 kHz WAV.
    WriteWavFile(file, Tone(8000, 600, 9000), 8000);
    {
        TRingThread fromFile(13, 0, file, 100, -1);
        // One second of 8 kHz audio becomes about 22 050 samples.
        EXPECT_NEAR(double(fromFile.Clip().size()), 22050, 5) << "converted to 22 050 Hz";
        // The file does not exist, so the built-in clip is used; it lasts about 2.3 s at 22 050
        // Hz.
        TRingThread builtIn(13, 0, file + ".missing", 100, -1);
        EXPECT_EQ(builtIn.Clip(), BuiltInRingClip());
        EXPECT_NEAR(double(builtIn.Clip().size()) / 22050, 2.3, 0.01);
    }
    // Played with a time limit on the default device (the loopback's sink), it is heard and it ends.
    TCollector heard;
    TMicrophone loopback(AudioInDeviceNameToDeviceID(vela::voice::test::TPrivatePulse::kLoopbackMic));
    loopback.SetCall(&heard);
    TRingThread busy(0, 4000, file, 100,
                     AudioOutDeviceNameToDeviceID(vela::voice::test::TPrivatePulse::kSpeaker));
    // Waits at most 100 × 100 ms = 10 s for the thread to report that it has finished.
    for (int i = 0; i < 100 && !busy.Finished(); ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(busy.Finished());
    // The 300 ms wait lets the tail of the clip reach the loopback before the sink is detached.
    std::this_thread::sleep_for(300ms);
    loopback.SetCall(nullptr);
    EXPECT_GT(BestToneLevel(heard.Take(), 600), 4000);
}
