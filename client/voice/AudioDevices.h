// Sound devices of the phone on Qt Multimedia (PulseAudio): enumeration by name, numbers, errors.
#pragma once

#include <QAudioDevice>
#include <QAudioFormat>
#include <QStringList>

#include <stdexcept>

namespace vela::voice {

// A device that cannot be opened; the text is one of the fixed device error texts.
class EAudioDeviceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

extern const char* const kErrBadDeviceId;  // "Specified device identifier is out of range."
extern const char* const kErrAllocated;    // "Specified resource is already allocated."
extern const char* const kErrNoDriver;     // "No device driver is present."
extern const char* const kErrNoMemory;     // "Unable to allocate or lock memory."
extern const char* const kErrBadFormat;    // "Attempted to open with an unsupported waveform-audio format."

// Product names of the capture (TWaveInDeviceList) and playback (TWaveOutDeviceList) devices.
QStringList AudioInDeviceNames();
QStringList AudioOutDeviceNames();
// The number of the first device with that product name, or -1 (the system default).
int AudioInDeviceNameToDeviceID(const QString& name);
int AudioOutDeviceNameToDeviceID(const QString& name);

// The device of a number (-1: the default). Raises EAudioDeviceError.
// Why a device could not be opened, found without raising (a machine without sound hardware would
// otherwise raise for every attempt): "No device driver is present." when there is none of that kind,
// the range text for a bad number; empty when it can be tried.
QString AudioInDeviceProblem(int deviceId);
QString AudioOutDeviceProblem(int deviceId);
QAudioDevice AudioInDevice(int deviceId);
QAudioDevice AudioOutDevice(int deviceId);

// 16-bit mono PCM at the given rate (a call's 8000 or 16000, 22050 for tones).
QAudioFormat PcmFormat(int sampleRate);

}  // namespace vela::voice
