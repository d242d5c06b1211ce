// TMicrophone: capture of 16-bit mono PCM at the call's rate in 20 ms frames, handed to the attached call.
#pragma once

#include <QByteArray>

#include <mutex>

#include "client/voice/AudioInterfaces.h"
#include "client/voice/AudioThread.h"

class QAudioSource;
class QIODevice;

namespace vela::voice {

class TMicrophone : public ISipMicrophone {
public:
    // Opens the capture device (-1: the default) at SampleRate, handing over each 20 ms frame as soon
    // as it is filled, and starts capturing. Raises EAudioDeviceError with the device error texts.
    explicit TMicrophone(int deviceId, int sampleRate = 8000);
    ~TMicrophone() override;

    IAudioFrameSink* GetCall() override;
    void SetCall(IAudioFrameSink* call) override;

private:
    void ReadAvailable();

    const int FFrameSamples;
    std::mutex FLock;  // guards FCall; held while a frame is delivered
    IAudioFrameSink* FCall = nullptr;
    QAudioSource* FSource = nullptr;  // lives on FThread
    QIODevice* FInput = nullptr;
    QByteArray FPending;   // bytes of the frame being filled (FThread only)
    TAudioThread FThread;  // last: starts after the members above exist, stops before they go
};

}  // namespace vela::voice
