// TSpeaker: playback of 16-bit mono PCM through 16 buffers; frames are dropped when none is free.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "client/voice/AudioInterfaces.h"
#include "client/voice/AudioThread.h"

class QAudioSink;
class QIODevice;
class QTimer;

namespace vela::voice {

class TSpeaker : public ISipSpeaker {
public:
    static constexpr int kBuffers = 16;
    static constexpr int kBufferBytes = 3840;  // 120 ms at 16 kHz, the longest packet a call plays

    // Opens the playback device (-1: the default) and returns once it is open. Volume in [0, 1].
    // Raises EAudioDeviceError with the device error texts.
    explicit TSpeaker(int deviceId, int sampleRate = 8000, double volume = 1.0);
    ~TSpeaker() override;

    void Play(const void* buffer, int size) override;
    bool BuffersAvailable() override { return FFreeBuffers > 0; }
    int SampleRate() const override { return FSampleRate; }
    // Buffers waiting for the device.
    int QueuedBuffers() const { return kBuffers - FFreeBuffers; }
    // True once everything queued has been handed to the device.
    bool Drained();

private:
    struct TBuffer {
        int size = 0;
        int written = 0;  // bytes already handed to the device
        bool inUse = false;
        uint64_t order = 0;
        uint8_t data[kBufferBytes];
    };
    void Drain();  // on FThread: moves queued buffers into the device while it has room

    const int FSampleRate;
    std::mutex FLock;  // guards FBuffers and the counter's increments
    std::array<TBuffer, kBuffers> FBuffers{};
    uint64_t FNextOrder = 0;
    std::atomic<int> FFreeBuffers{kBuffers};
    QAudioSink* FSink = nullptr;  // lives on FThread
    QIODevice* FOutput = nullptr;
    QTimer* FTimer = nullptr;
    TAudioThread FThread;  // last: starts after the members above exist, stops before they go
};

}  // namespace vela::voice
