// TClockMicrophone: a thread delivering a silent frame every 20 ms; TRecordingSpeaker: PCM kept in memory.
#include "client/voice/AudioVirtualDevices.h"

#include <chrono>

#include "client/voice/Codec.h"
#include "common/ThreadSignalStack.h"

namespace vela::voice {

TClockMicrophone::TClockMicrophone(int sampleRate)
    : FFrameSamples(FrameSamplesAt(sampleRate)), FThread([this] { Run(); }) {}

TClockMicrophone::~TClockMicrophone() {
    {
        std::lock_guard guard(FStopLock);
        FStop = true;
    }
    FStopped.notify_all();
    FThread.join();
}

IAudioFrameSink* TClockMicrophone::GetCall() {
    std::lock_guard guard(FLock);
    return FCall;
}

void TClockMicrophone::SetCall(IAudioFrameSink* call) {
    std::lock_guard guard(FLock);
    FCall = call;
}

void TClockMicrophone::Run() {
    PrepareThreadSignalStack();
    const int16_t silence[kMaxFrameSamples] = {};
    auto next = std::chrono::steady_clock::now();
    std::unique_lock stopGuard(FStopLock);
    for (;;) {
        next += std::chrono::milliseconds(20);
        if (FStopped.wait_until(stopGuard, next, [this] { return FStop; })) return;
        stopGuard.unlock();
        {
            std::lock_guard guard(FLock);
            if (FCall) FCall->OnMicrophone(silence, FFrameSamples);
        }
        stopGuard.lock();
    }
}

void TRecordingSpeaker::Play(const void* buffer, int size) {
    auto* samples = static_cast<const int16_t*>(buffer);
    std::lock_guard guard(FLock);
    FSamples.insert(FSamples.end(), samples, samples + size / 2);
}

std::vector<int16_t> TRecordingSpeaker::Samples() {
    std::lock_guard guard(FLock);
    return FSamples;
}

}  // namespace vela::voice
