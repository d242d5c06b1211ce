// WAV input for the phone: RIFF reading, conversion to 16-bit mono at a call's rate, GSM 06.10 WAV,
// WAV writing.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace vela::voice {

class EWavError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A clip of 16-bit mono PCM with a read position. Not locked: callers hold their own lock.
class IWavFile {
public:
    virtual ~IWavFile() = default;
    // The rate of its samples (a call plays a clip of another rate converted).
    virtual int SampleRate() const { return 8000; }
    virtual void SaveToFile(const QString& fileName) const = 0;
    virtual int GetPosition() const = 0;  // bytes
    virtual int GetSize() const = 0;      // bytes
    virtual void SetPosition(int position) = 0;
    // Copies up to Count bytes from the position, advances it and returns the bytes copied.
    virtual int GetBuffer(void* buffer, int count) = 0;
};
using IWavFilePtr = std::shared_ptr<IWavFile>;

class TWavFile : public IWavFile {
public:
    explicit TWavFile(std::vector<int16_t> samples, int sampleRate = 8000)
        : FSamples(std::move(samples)), FSampleRate(sampleRate) {}
    // Files separated by ',' or ';', their audio concatenated, converted to Rate. Raises EWavError.
    static std::shared_ptr<TWavFile> FromFiles(const QString& fileNames, int rate = 8000);
    // A whole RIFF WAVE image (TWavStream of the phone), converted to Rate. Raises EWavError.
    static std::shared_ptr<TWavFile> FromBytes(const QByteArray& bytes, int rate = 8000);

    int SampleRate() const override { return FSampleRate; }
    void SaveToFile(const QString& fileName) const override;
    int GetPosition() const override { return FPosition; }
    int GetSize() const override { return static_cast<int>(FSamples.size() * 2); }
    void SetPosition(int position) override;
    int GetBuffer(void* buffer, int count) override;
    const std::vector<int16_t>& Samples() const { return FSamples; }

private:
    std::vector<int16_t> FSamples;
    int FSampleRate;
    int FPosition = 0;
};

struct TWavAudio {
    int sampleRate = 0;
    std::vector<int16_t> samples;  // mono
};

// Reads a RIFF WAVE image: PCM 8/16/24/32-bit, IEEE float, A-law, µ-law and GSM 06.10 (tag 49);
// several channels are mixed down to one. Raises EWavError.
TWavAudio ReadWav(const QByteArray& bytes);
// Converts mono 16-bit audio between sample rates (averaging when reducing, interpolating otherwise).
std::vector<int16_t> ConvertRate(const std::vector<int16_t>& samples, int fromRate, int toRate);
// Reads and converts to 16-bit mono at Rate (a call's 8000 or 16000, 22050 for tones).
std::vector<int16_t> ReadWavAs(const QByteArray& bytes, int rate);
// A RIFF WAVE image of 16-bit mono PCM.
QByteArray WavImage(const std::vector<int16_t>& samples, int sampleRate);
// Writes that image to a file. Raises EWavError.
void WriteWavFile(const QString& fileName, const std::vector<int16_t>& samples, int sampleRate);

}  // namespace vela::voice
