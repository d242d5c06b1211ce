// Latency the media path adds, with real devices on a private PulseAudio (a null sink and its loopback
// microphone) around it: capture -> wire (a captured frame entering the send path to its packet leaving)
// and wire -> speaker (a packet entering the receive path to its frame being handed to the speaker),
// timed at the path's own entry and exit on marked frames, so a figure can never be negative. The
// devices' own delay (the same marks played and heard without the media path) is printed beside it as
// the baseline of the ratio; subtracting two device runs swung by more than the path's whole delay.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/voice/AudioDevices.h"
#include "client/voice/AudioMicrophone.h"
#include "client/voice/AudioSpeaker.h"
#include "client/voice/CodecG711.h"
#include "client/voice/PlayoutClock.h"
#include "client/voice/RtpSession.h"

using namespace vela::voice;
using namespace std::chrono;

namespace {

constexpr int16_t kMark = 20000;
constexpr int kMarks = 15;

double NowMs() {
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

bool Marked(const int16_t* frame) {
    for (int i = 0; i < kFrameSamples; ++i)
        if (frame[i] > kMark / 2) return true;
    return false;
}

// A private PulseAudio daemon, stopped by PID.
struct TPulse {
    std::filesystem::path dir;
    pid_t pid = -1;
    bool Start() {
        char pattern[] = "/tmp/vela-latency-XXXXXX";
        if (!mkdtemp(pattern)) return false;
        dir = pattern;
        std::filesystem::create_directories(dir / "run");
        std::string run = (dir / "run").string();
        std::ofstream(dir / "devices.pa")
            << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << run << "/native\n"
            << "load-module module-null-sink sink_name=spk sink_properties=device.description=Bench_Speaker\n"
            << "load-module module-remap-source master=spk.monitor source_name=loop "
               "source_properties=device.description=Bench_Loopback\n";
        setenv("HOME", dir.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + run + "/native").c_str(), 1);
        pid = fork();
        if (pid == 0) {
            setsid();
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            std::string config = (dir / "devices.pa").string();
            execlp("pulseaudio", "pulseaudio", "-n", "-F", config.c_str(), "--daemonize=no", "--system=no",
                   "--exit-idle-time=-1", "--use-pid-file=no", "--realtime=no", nullptr);
            _exit(127);
        }
        for (int i = 0; i < 100; ++i) {
            if (std::system("pactl info >/dev/null 2>&1") == 0) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    ~TPulse() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
};

struct TMarkSink : IAudioFrameSink {
    std::mutex lock;
    std::vector<double> seen;
    bool previous = false;
    void OnMicrophone(const int16_t* frame, int /*samples*/) override {
        bool marked = Marked(frame);
        std::lock_guard guard(lock);
        if (marked && !previous) seen.push_back(NowMs());
        previous = marked;
    }
    void Clear() {
        std::lock_guard guard(lock);
        seen.clear();
    }
    std::vector<double> Seen() {
        std::lock_guard guard(lock);
        return seen;
    }
};

double Median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Feeds 20 ms frames in real time; every 25th frame carries the mark. Returns the mark times.
std::vector<double> Feed(const std::function<void(const int16_t*)>& frameOut, int frames) {
    std::vector<int16_t> silence(kFrameSamples, 0), mark(kFrameSamples, kMark);
    std::vector<double> sent;
    auto next = steady_clock::now();
    for (int f = 0; f < frames; ++f) {
        bool marked = f % 25 == 12;
        if (marked) sent.push_back(NowMs());
        frameOut(marked ? mark.data() : silence.data());
        next += 20ms;
        std::this_thread::sleep_until(next);
    }
    return sent;
}

// Latencies: each mark's first sighting after it was sent.
std::vector<double> Delays(const std::vector<double>& sent, const std::vector<double>& seen) {
    std::vector<double> d;
    for (double s : sent) {
        auto it = std::lower_bound(seen.begin(), seen.end(), s);
        if (it != seen.end() && *it - s < 400) d.push_back(*it - s);
    }
    return d;
}

struct TEvents : IRtpSessionEvents {
    void OnMediaDtmf(char) override {}
    void OnMediaSilence() override {}
    void OnMediaStopPlaying() override {}
    bool MediaCallActive() override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
    TPulse pulse;
    if (!pulse.Start()) {
        std::printf("media_latency_bench: cannot measure: no PulseAudio (pulseaudio, pactl)\n");
        return 1;
    }
    QCoreApplication app(argc, argv);
    RegisterStandardCodecs();
    const int frames = kMarks * 25;

    // Capture -> wire: marks played into the null sink are captured from its loopback microphone,
    // once straight into a recorder and once through the send path onto the wire.
    double captureBase, captureMedia;
    {
        auto speaker = std::make_shared<TSpeaker>(AudioOutDeviceNameToDeviceID("Bench_Speaker"));
        auto play = [&](const int16_t* f) { speaker->Play(f, kFrameBytes); };
        TMarkSink device;
        TMicrophone loopback(AudioInDeviceNameToDeviceID("Bench_Loopback"));
        loopback.SetCall(&device);
        Feed(play, 100);  // the first stream warms up
        std::this_thread::sleep_for(500ms);
        device.Clear();
        auto sent = Feed(play, frames);
        std::this_thread::sleep_for(500ms);
        captureBase = Median(Delays(sent, device.Seen()));

        TEvents events;
        TRtpSession session(&events);
        session.SetCodec(kPayloadPCMU);
        struct TWire : IRtpSender {
            TMarkSink marks;
            void SendRtp(const uint8_t* data, int length) override {
                int16_t frame[kFrameSamples] = {};
                for (int i = 0; i < kFrameSamples && 12 + i < length; ++i)
                    frame[i] = UlawToLinear(data[12 + i]);
                marks.OnMicrophone(frame, kFrameSamples);
            }
        } wire;
        session.SetSender(&wire);
        // Each captured frame is timed as it enters the send path.
        struct TEntry : IAudioFrameSink {
            TMarkSink marks;
            IAudioFrameSink* next = nullptr;
            void OnMicrophone(const int16_t* frame, int samples) override {
                marks.OnMicrophone(frame, kFrameSamples);
                next->OnMicrophone(frame, samples);
            }
        } entry;
        entry.next = &session;
        loopback.SetCall(&entry);
        Feed(play, frames);
        std::this_thread::sleep_for(500ms);
        loopback.SetCall(nullptr);
        captureMedia = Median(Delays(entry.marks.Seen(), wire.marks.Seen()));
    }

    // Wire -> speaker, heard on the loopback microphone.
    double playBase, playMedia;
    {
        auto speaker = std::make_shared<TSpeaker>(AudioOutDeviceNameToDeviceID("Bench_Speaker"));
        TMarkSink heard;
        TMicrophone loopback(AudioInDeviceNameToDeviceID("Bench_Loopback"));
        loopback.SetCall(&heard);
        Feed([&](const int16_t* f) { speaker->Play(f, kFrameBytes); }, 100);  // the first stream warms up
        std::this_thread::sleep_for(500ms);                                   // let the warm-up backlog drain
        heard.Clear();
        auto sent = Feed([&](const int16_t* f) { speaker->Play(f, kFrameBytes); }, frames);
        std::this_thread::sleep_for(500ms);
        playBase = Median(Delays(sent, heard.Seen()));

        TEvents events;
        TRtpSession session(&events);
        session.SetCodec(kPayloadPCMU);
        session.SetSpeaker(speaker);
        TMarkSink handed;  // frames the receive path hands to the speaker
        session.SetFrameHooks(nullptr, [&](const int16_t* f, int n) {
            if (n >= kFrameSamples) handed.OnMicrophone(f, n);
        });
        TPlayoutClock playout([&] { session.PlayoutTick(); });
        uint16_t seq = 1;
        uint8_t packet[12 + kFrameSamples];
        heard.Clear();
        sent = Feed(
            [&](const int16_t* f) {
                WriteRtpHeader(packet, kPayloadPCMU, seq, seq * 160u, 1);
                ++seq;
                for (int i = 0; i < kFrameSamples; ++i)
                    packet[12 + i] = LinearToUlaw(f[i]);
                session.OnReceiveAudio(packet, sizeof packet);
            },
            frames);
        std::this_thread::sleep_for(500ms);
        playMedia = Median(Delays(sent, handed.Seen()));
        loopback.SetCall(nullptr);
    }
    if (captureBase < 0 || captureMedia < 0 || playBase < 0 || playMedia < 0) {
        std::printf("media_latency_bench: cannot measure: marks were lost (capture %s, playback %s)\n",
                    captureMedia < 0 || captureBase < 0 ? "lost" : "ok",
                    playMedia < 0 || playBase < 0 ? "lost" : "ok");
        return 1;
    }

    std::printf(
        "Latency added by the media path, timed at its entry and exit (median of %d marked frames, ms)\n",
        kMarks);
    std::printf("  capture -> wire : added %6.1f (goal <= 20); the devices alone take %6.1f\n", captureMedia,
                captureBase);
    std::printf(
        "  wire -> speaker : added %6.1f (goal <= 80, the jitter buffer's depth included); the devices "
        "alone take %6.1f\n",
        playMedia, playBase);
    std::printf("  ratio added/devices: capture %.2f, playback %.2f\n",
                captureMedia / std::max(captureBase, 1.0), playMedia / std::max(playBase, 1.0));
    return 0;
}
