// A call on a machine without sound: the CPU one call costs (getrusage of this process and of any sound
// server it starts) and the device lines it logs, against the same call whose media never looks for a
// device (the baseline). The call is the phone's: ring-back tone while it rings, then OnAudioOpen
// attaching speaker and microphone, the RTP socket and playout clock running, OnAudioClose at the end.
//
//   media_nodevice_bench [--seconds 3] [--calls 3] [--as-is]
//
// Without a sound server to reach (PULSE_SERVER pointed nowhere, as on a machine without sound) unless
// --as-is keeps this machine's own. Exit status 0 when measured, 1 when it could not measure.
#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "client/voice/AudioDevices.h"
#include "client/voice/PhoneRing.h"
#include "client/voice/RtpCallMedia.h"
#include "client/voice/SipEngine.h"
#include "common/BaseLog.h"

using namespace vela::voice;

namespace {

double CpuSeconds() {
    double total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        getrusage(who, &usage);
        total += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

// Does what the phone's handler does with the devices, or nothing for the baseline.
class THandler : public TSipEventHandlerBase {
public:
    explicit THandler(bool devices) : FDevices(devices) {}
    void OnAudioOpen(const ISipCallPtr& call) override {
        if (FDevices) AttachCallDevices(*call);
    }
    void OnAudioClose(const ISipCallPtr& call) override { DetachCallDevices(*call); }

private:
    bool FDevices;
};

// Lines of the log folder that name a missing device.
int DeviceLines(const QString& folder) {
    int lines = 0;
    QDirIterator files(folder, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (!file.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& line : file.readAll().split('\n'))
            if (line.contains(kErrNoDriver)) ++lines;
    }
    return lines;
}

struct TCallCost {
    double cpu = 0, wall = 0;
};

TCallCost OneCall(bool devices, double seconds) {
    auto engine = CreateSipEngine(0);
    engine->SetEventHandler(std::make_shared<THandler>(devices));
    engine->SetSendHook([](const std::string&, const std::string&, int) {});
    engine->SetMediaFactory(std::make_shared<TRtpMediaFactory>());
    engine->SetActive(true);
    auto account = engine->AddAccount("", "127.0.0.1:9", "", "secret", "1001");
    account->SetLocalIP("127.0.0.1");
    const auto start = std::chrono::steady_clock::now();
    const double cpu = CpuSeconds();
    {
        auto call = engine->MakeCall(account, "1002", -1, -1);
        {
            // Ringing: the phone plays the ring-back tone on the call's speaker.
            std::unique_ptr<TRingThread> tone;
            if (devices) tone = std::make_unique<TRingThread>(kRingResource, 0, QString(), 50, -1);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        call->SetRemoteRtpAddress("127.0.0.1");
        call->SetRemoteRtpPort(9);
        call->SetActive(true);
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        call->SetActive(false);
        engine->HangUp(call);
    }
    engine->SetActive(false);
    return {CpuSeconds() - cpu,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 3;
    int calls = 3;
    bool asIs = false;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--as-is") asIs = true;
        if (i + 1 >= argc) continue;
        if (name == "--seconds") seconds = std::atof(argv[i + 1]);
        if (name == "--calls") calls = std::atoi(argv[i + 1]);
    }
    if (!(seconds > 0 && seconds <= 60) || calls < 1 || calls > 20) {
        std::printf("media_nodevice_bench: --seconds within (0, 60], --calls within 1..20\n");
        return 1;
    }
    if (!asIs) setenv("PULSE_SERVER", "unix:/nonexistent/vela-no-sound/native", 1);
    QTemporaryDir logs;
    if (!logs.isValid()) {
        std::printf("media_nodevice_bench: cannot measure: no temporary folder for the log\n");
        return 1;
    }
    setenv("VELA_LOG_DIR", logs.path().toLocal8Bit().constData(), 1);
    QCoreApplication app(argc, argv);
    vela::StartLog();
    if (!AudioOutDeviceNames().isEmpty() || !AudioInDeviceNames().isEmpty()) {
        std::printf("media_nodevice_bench: cannot measure: this machine has a sound device (%s)\n",
                    asIs ? "drop --as-is" : "a sound server was reached");
        vela::StopLog();
        return 1;
    }
    std::printf("a call of %.1f s (0.5 s ringing with the ring-back tone, then media), no sound device%s\n\n",
                seconds + 0.5, asIs ? " (this machine as it is)" : " (no sound server to reach)");
    std::printf("%-34s %9s %9s %12s %14s\n", "call", "cpu ms", "wall s", "device lines", "cpu / baseline");
    const TCallCost baseline = OneCall(false, seconds);
    std::printf("%-34s %9.1f %9.2f %12s %14s\n", "baseline: media without devices", baseline.cpu * 1000,
                baseline.wall, "-", "1.00");
    bool measured = baseline.cpu > 0;
    for (int n = 1; n <= calls; ++n) {
        const int before = DeviceLines(logs.path());
        const TCallCost cost = OneCall(true, seconds);
        const int lines = DeviceLines(logs.path()) - before;
        char name[64], ratio[32] = "-";
        std::snprintf(name, sizeof name, "call %d: devices looked for", n);
        if (baseline.cpu > 0) std::snprintf(ratio, sizeof ratio, "%.2f", cost.cpu / baseline.cpu);
        std::printf("%-34s %9.1f %9.2f %12d %14s\n", name, cost.cpu * 1000, cost.wall, lines, ratio);
    }
    vela::StopLog();
    if (!measured) std::printf("media_nodevice_bench: cannot measure: the baseline used no CPU time\n");
    return measured ? 0 : 1;
}
