// TSpeaker on QAudioSink in push mode: Play queues a buffer, the device thread feeds the sink.
#include "client/voice/AudioSpeaker.h"

#include <QAudioSink>
#include <QTimer>

#include <algorithm>
#include <cstring>

#include "client/voice/AudioDevices.h"

namespace vela::voice {

// Setup runs on FThread, which owns the sink and timer. An exception is caught there, and its text
// is rethrown here on the caller's thread once RunAndWait returns.
TSpeaker::TSpeaker(int deviceId, int sampleRate, double volume) : FSampleRate(sampleRate) {
    QString error;
    FThread.RunAndWait([&] {
        try {
            QAudioDevice device = AudioOutDevice(deviceId);
            QAudioFormat format = PcmFormat(sampleRate);
            if (!device.isFormatSupported(format)) throw EAudioDeviceError(kErrBadFormat);
            FSink = new QAudioSink(device, format, FThread.Context());
            // At 8000 Hz this is 320 samples, or 640 bytes.
            FSink->setBufferSize(sampleRate / 25 * 2);  // 80 ms inside the device
            FSink->setVolume(std::clamp(volume, 0.0, 1.0));
            FOutput = FSink->start();
            if (!FOutput || FSink->error() != QAudio::NoError) throw EAudioDeviceError(kErrAllocated);
            // The 5 ms timer keeps draining as the sink frees room, since Play posts only one
            // Drain per queued buffer.
            FTimer = new QTimer(FThread.Context());
            FTimer->setTimerType(Qt::PreciseTimer);
            QObject::connect(FTimer, &QTimer::timeout, FThread.Context(), [this] { Drain(); });
            FTimer->start(5);
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
    });
    if (!error.isEmpty()) throw EAudioDeviceError(error.toStdString());
}

// The timer and sink are stopped on the thread that owns them, so no Drain runs on members being
// destroyed.
TSpeaker::~TSpeaker() {
    FThread.RunAndWait([this] {
        if (FTimer) FTimer->stop();
        if (FSink) FSink->stop();
    });
}

// Copies into a free slot and cuts anything longer than kBufferBytes; the order stamp keeps
// playback first in, first out, whichever slot is used.
void TSpeaker::Play(const void* buffer, int size) {
    if (size <= 0) return;
    {
        std::lock_guard guard(FLock);
        auto it = std::find_if(FBuffers.begin(), FBuffers.end(), [](auto& b) { return !b.inUse; });
        if (it == FBuffers.end()) return;  // no free buffer: the frame is dropped
        it->size = std::min(size, kBufferBytes);
        std::memcpy(it->data, buffer, it->size);
        it->written = 0;
        it->inUse = true;
        it->order = FNextOrder++;
        --FFreeBuffers;
    }
    // Posted so the new buffer reaches the sink without waiting for the next timer tick.
    FThread.Post([this] { Drain(); });
}

void TSpeaker::Drain() {
    if (!FSink || !FOutput) return;
    std::lock_guard guard(FLock);
    for (;;) {
        // Each pass takes the oldest queued buffer. A short write leaves written where it stopped,
        // so the next Drain resumes mid-buffer, and a slot is freed only once all its bytes are
        // out.
        TBuffer* next = nullptr;
        for (auto& b : FBuffers)
            if (b.inUse && (!next || b.order < next->order)) next = &b;
        if (!next) return;
        // Partial writes too: the device starts playing only once its buffer has been filled.
        qint64 room = std::min<qint64>(FSink->bytesFree(), next->size - next->written);
        if (room <= 0) return;
        qint64 written = FOutput->write(reinterpret_cast<const char*>(next->data) + next->written, room);
        if (written <= 0) return;
        next->written += static_cast<int>(written);
        if (next->written < next->size) return;
        next->inUse = false;
        ++FFreeBuffers;
    }
}

// True once every queued buffer has been handed to the sink; the sink may still be playing the
// last of it.
bool TSpeaker::Drained() {
    return FFreeBuffers == kBuffers;
}

}  // namespace vela::voice
