// TRingThread: the clip goes to a TSpeaker in 100 ms blocks, at most two blocks queued, looping.
#include "client/voice/PhoneRing.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

#include "client/voice/AudioDevices.h"
#include "client/voice/AudioSpeaker.h"
#include "client/voice/Wav.h"
#include "common/BaseLog.h"
#include "common/ThreadSignalStack.h"

namespace vela::voice {

std::vector<int16_t> BuiltInRingClip() {
    // Two 0.4 s bursts of 440 + 480 Hz 0.2 s apart, then silence up to 2.3 s.
    std::vector<int16_t> clip(kToneSampleRate * 23 / 10, 0);
    auto burst = [&](double from, double seconds) {
        auto first = static_cast<size_t>(from * kToneSampleRate);
        auto count = static_cast<size_t>(seconds * kToneSampleRate);
        for (size_t i = 0; i < count; ++i) {
            double t = double(i) / kToneSampleRate;
            clip[first + i] = static_cast<int16_t>(
                9000 * (std::sin(2 * std::numbers::pi * 440 * t) + std::sin(2 * std::numbers::pi * 480 * t)));
        }
    };
    burst(0.0, 0.4);
    burst(0.6, 0.4);
    return clip;
}

TRingThread::TRingThread(int resourceId, int closeAfterMs, const QString& fileName, int volume, int device) {
    if (!fileName.isEmpty() && QFileInfo(fileName).isFile()) {
        QFile file(fileName);
        try {
            if (file.open(QIODevice::ReadOnly)) FClip = ReadWavAs(file.readAll(), kToneSampleRate);
        } catch (const std::exception& e) {
            WriteLog("RingThread", fileName + ": " + QString::fromUtf8(e.what()));
        }
    }
    if (FClip.empty() && resourceId == kRingResource) FClip = BuiltInRingClip();
    FThread = std::thread([this, closeAfterMs, volume, device] { Run(closeAfterMs, volume, device); });
}

TRingThread::~TRingThread() {
    FStop = true;
    FThread.join();
}

void TRingThread::Run(int closeAfterMs, int volume, int device) {
    PrepareThreadSignalStack();
    using namespace std::chrono;
    constexpr int kBlockSamples = kToneSampleRate / 10;  // 100 ms, 4410 bytes
    constexpr int kHalf = kBlockSamples / 2;             // the speaker's buffers are smaller than a block
    try {
        if (FClip.size() < size_t(kBlockSamples)) throw std::runtime_error("no tone to play");
        // Without any sound device there is nothing to ring on; the call says so once in its own line.
        if (AudioOutDeviceProblem(device) == kErrNoDriver) {
            FFinished = true;
            return;
        }
        TSpeaker speaker(device, kToneSampleRate, std::clamp(volume, 0, 100) / 100.0);
        auto end = steady_clock::now() + milliseconds(closeAfterMs);
        size_t position = 0;
        while (!FStop && (closeAfterMs <= 0 || steady_clock::now() < end)) {
            if (speaker.QueuedBuffers() >= 4) {  // two blocks waiting
                std::this_thread::sleep_for(milliseconds(10));
                continue;
            }
            if (position + kBlockSamples > FClip.size()) position = 0;
            speaker.Play(FClip.data() + position, kHalf * 2);
            speaker.Play(FClip.data() + position + kHalf, (kBlockSamples - kHalf) * 2);
            position += kBlockSamples;
        }
    } catch (const std::exception& e) {
        WriteLog("RingThread", QString::fromUtf8(e.what()));
    }
    FFinished = true;
}

}  // namespace vela::voice
