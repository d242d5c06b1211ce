// Devices without sound hardware: a microphone that only keeps the 20 ms clock (silent frames, so a
// WAV can be played into a call headless) and a speaker that records what it is given.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "client/voice/AudioInterfaces.h"

namespace vela::voice {

class TClockMicrophone : public ISipMicrophone {
public:
    explicit TClockMicrophone(int sampleRate = 8000);
    ~TClockMicrophone() override;
    IAudioFrameSink* GetCall() override;
    void SetCall(IAudioFrameSink* call) override;

private:
    void Run();
    const int FFrameSamples;
    std::mutex FLock;  // guards FCall; held while a frame is delivered
    IAudioFrameSink* FCall = nullptr;
    std::mutex FStopLock;
    std::condition_variable FStopped;
    bool FStop = false;
    std::thread FThread;
};

class TRecordingSpeaker : public ISipSpeaker {
public:
    explicit TRecordingSpeaker(int sampleRate = 8000) : FSampleRate(sampleRate) {}
    void Play(const void* buffer, int size) override;
    bool BuffersAvailable() override { return true; }
    int SampleRate() const override { return FSampleRate; }
    std::vector<int16_t> Samples();

private:
    const int FSampleRate;
    std::mutex FLock;
    std::vector<int16_t> FSamples;
};

}  // namespace vela::voice
