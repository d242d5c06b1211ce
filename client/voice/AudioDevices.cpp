// Device lists and numbers over QMediaDevices; the product name is the device description.
#include "client/voice/AudioDevices.h"

#include <QMediaDevices>

namespace vela::voice {

// The fixed texts that EAudioDeviceError carries, here and in the microphone and speaker code.
const char* const kErrBadDeviceId = "Specified device identifier is out of range.";
const char* const kErrAllocated = "Specified resource is already allocated.";
const char* const kErrNoDriver = "No device driver is present.";
const char* const kErrNoMemory = "Unable to allocate or lock memory.";
const char* const kErrBadFormat = "Attempted to open with an unsupported waveform-audio format.";

namespace {

// Names keep the order of the QMediaDevices list, so a name's index is the device number that Pick
// and Problem take.
QStringList Names(const QList<QAudioDevice>& devices) {
    QStringList names;
    for (const auto& d : devices)
        names << d.description();
    return names;
}

// Runs the same checks as Pick, in the same order, but returns the text instead of throwing, so
// the two must stay in step. With two devices, 2 gives the range text, and -1 with a null default
// gives the no-driver text.
QString Problem(const QList<QAudioDevice>& devices, const QAudioDevice& fallback, int deviceId) {
    if (devices.isEmpty()) return kErrNoDriver;
    if (deviceId < -1 || deviceId >= devices.size()) return kErrBadDeviceId;
    if ((deviceId == -1 ? fallback : devices.at(deviceId)).isNull()) return kErrNoDriver;
    return {};
}

QAudioDevice Pick(const QList<QAudioDevice>& devices, const QAudioDevice& fallback, int deviceId) {
    if (devices.isEmpty()) throw EAudioDeviceError(kErrNoDriver);
    if (deviceId < -1 || deviceId >= devices.size()) throw EAudioDeviceError(kErrBadDeviceId);
    QAudioDevice device = deviceId == -1 ? fallback : devices.at(deviceId);
    if (device.isNull()) throw EAudioDeviceError(kErrNoDriver);
    return device;
}

}  // namespace

QStringList AudioInDeviceNames() {
    return Names(QMediaDevices::audioInputs());
}
QStringList AudioOutDeviceNames() {
    return Names(QMediaDevices::audioOutputs());
}

// indexOf gives the first of several equal names and -1 for an unknown one, which Pick then reads
// as the default device. The list is read afresh on each call.
int AudioInDeviceNameToDeviceID(const QString& name) {
    return static_cast<int>(AudioInDeviceNames().indexOf(name));
}
int AudioOutDeviceNameToDeviceID(const QString& name) {
    return static_cast<int>(AudioOutDeviceNames().indexOf(name));
}

QString AudioInDeviceProblem(int deviceId) {
    return Problem(QMediaDevices::audioInputs(), QMediaDevices::defaultAudioInput(), deviceId);
}

QString AudioOutDeviceProblem(int deviceId) {
    return Problem(QMediaDevices::audioOutputs(), QMediaDevices::defaultAudioOutput(), deviceId);
}

QAudioDevice AudioInDevice(int deviceId) {
    return Pick(QMediaDevices::audioInputs(), QMediaDevices::defaultAudioInput(), deviceId);
}

QAudioDevice AudioOutDevice(int deviceId) {
    return Pick(QMediaDevices::audioOutputs(), QMediaDevices::defaultAudioOutput(), deviceId);
}

// Mono Int16 makes each sample two bytes, which the byte sizes in the speaker and microphone (rate
// / 25 * 2, FFrameSamples * 2) count on.
QAudioFormat PcmFormat(int sampleRate) {
    QAudioFormat format;
    format.setSampleRate(sampleRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    return format;
}

}  // namespace vela::voice
