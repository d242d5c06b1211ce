// The device-side interfaces the media of a call talks to: a frame sink fed by the microphone, a speaker.
#pragma once

#include <cstdint>
#include <memory>

namespace vela::voice {

// Receives every captured 20 ms frame on the microphone thread: Samples tells the device's rate (160
// at 8000 Hz, 320 at 16000 Hz).
class IAudioFrameSink {
public:
    virtual ~IAudioFrameSink() = default;
    virtual void OnMicrophone(const int16_t* frame, int samples) = 0;
};

class ISipMicrophone {
public:
    virtual ~ISipMicrophone() = default;
    virtual IAudioFrameSink* GetCall() = 0;
    // Attaches or (with none) detaches the sink; returns only once no frame is being delivered to the
    // previous sink, so the caller may destroy it afterwards.
    virtual void SetCall(IAudioFrameSink* call) = 0;
};
using ISipMicrophonePtr = std::shared_ptr<ISipMicrophone>;

class ISipSpeaker {
public:
    virtual ~ISipSpeaker() = default;
    // Queues Size bytes of PCM; dropped when no buffer is free.
    virtual void Play(const void* buffer, int size) = 0;
    virtual bool BuffersAvailable() = 0;
    // The rate the PCM it plays is taken to be at.
    virtual int SampleRate() const { return 8000; }
};
using ISipSpeakerPtr = std::shared_ptr<ISipSpeaker>;

}  // namespace vela::voice
