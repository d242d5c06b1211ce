// TMicrophone on QAudioSource in push mode; frames are cut to 20 ms on the capture thread.
#include "client/voice/AudioMicrophone.h"

#include <QAudioSource>

#include "client/voice/AudioDevices.h"
#include "client/voice/Codec.h"

namespace vela::voice {

TMicrophone::TMicrophone(int deviceId, int sampleRate) : FFrameSamples(FrameSamplesAt(sampleRate)) {
    QString error;
    FThread.RunAndWait([&] {
        try {
            QAudioDevice device = AudioInDevice(deviceId);
            QAudioFormat format = PcmFormat(sampleRate);
            if (!device.isFormatSupported(format)) throw EAudioDeviceError(kErrBadFormat);
            FSource = new QAudioSource(device, format, FThread.Context());
            // The buffer size is the PulseAudio fragment and the period of Qt's read timer: one frame,
            // so every frame is handed over as soon as it is filled, not four at a time.
            FSource->setBufferSize(FFrameSamples * 2);
            FInput = FSource->start();
            if (!FInput || FSource->error() != QAudio::NoError) throw EAudioDeviceError(kErrAllocated);
            QObject::connect(FInput, &QIODevice::readyRead, FThread.Context(), [this] { ReadAvailable(); });
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
    });
    if (!error.isEmpty()) throw EAudioDeviceError(error.toStdString());
}

TMicrophone::~TMicrophone() {
    SetCall(nullptr);
    // No capture callback may run once the members it uses are gone.
    FThread.RunAndWait([this] {
        if (FInput) QObject::disconnect(FInput, nullptr, FThread.Context(), nullptr);
        if (FSource) FSource->stop();
    });
}

IAudioFrameSink* TMicrophone::GetCall() {
    std::lock_guard guard(FLock);
    return FCall;
}

void TMicrophone::SetCall(IAudioFrameSink* call) {
    std::lock_guard guard(FLock);
    FCall = call;
}

void TMicrophone::ReadAvailable() {
    FPending += FInput->readAll();
    const int frameBytes = FFrameSamples * 2;
    int offset = 0;
    for (; offset + frameBytes <= FPending.size(); offset += frameBytes) {
        int16_t frame[kMaxFrameSamples];
        std::memcpy(frame, FPending.constData() + offset, size_t(frameBytes));
        std::lock_guard guard(FLock);
        if (FCall) FCall->OnMicrophone(frame, FFrameSamples);
    }
    FPending.remove(0, offset);
}

}  // namespace vela::voice
