// File-backed audio devices for the command-line phone: a microphone that delivers a 20 ms frame of
// silence every 20 ms (the played WAV replaces it in the call) and a speaker that records to a WAV file.
#pragma once

#include "client/voice/AudioInterfaces.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vela::voice::tool {

class TPacedMicrophone : public ISipMicrophone {
public:
    TPacedMicrophone();
    ~TPacedMicrophone() override;
    IAudioFrameSink* GetCall() override;
    void SetCall(IAudioFrameSink* call) override;

private:
    void Run();
    std::mutex mutex_;  // held while a frame is delivered, so SetCall(none) waits for it
    IAudioFrameSink* sink_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Collects every played frame; Save writes them as 8 kHz mono 16-bit WAV.
class TRecordingSpeaker : public ISipSpeaker {
public:
    void Play(const void* buffer, int size) override;
    bool BuffersAvailable() override { return true; }
    std::size_t Samples();
    bool Save(const std::string& fileName);

private:
    std::mutex mutex_;
    std::vector<int16_t> samples_;
};

}  // namespace vela::voice::tool
