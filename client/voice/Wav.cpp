// RIFF WAVE reading and writing, sample-rate conversion and GSM 06.10 WAV decoding.
#include "client/voice/Wav.h"

#include <gsm/gsm.h>

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "client/voice/CodecG711.h"

namespace vela::voice {

namespace {

constexpr int kTagPcm = 1;
constexpr int kTagFloat = 3;
constexpr int kTagAlaw = 6;
constexpr int kTagUlaw = 7;
constexpr int kTagGsm610 = 49;
constexpr int kTagExtensible = 0xFFFE;

uint32_t Le32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}
uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

struct TFormat {
    int tag = 0;
    int channels = 0;
    int rate = 0;
    int blockAlign = 0;
    int bits = 0;
};

std::vector<int16_t> DecodeGsm610(const uint8_t* data, size_t size, int channels) {
    if (channels != 1) throw EWavError("GSM WAV with more than one channel is not supported");
    gsm g = gsm_create();
    if (!g) throw EWavError("GSM decoder could not be created");
    int one = 1;
    gsm_option(g, GSM_OPT_WAV49, &one);
    std::vector<int16_t> out;
    out.reserve(size / 65 * 320);
    gsm_byte block[65];
    for (size_t offset = 0; offset + 65 <= size; offset += 65) {
        std::memcpy(block, data + offset, 65);
        size_t at = out.size();
        out.resize(at + 320);
        if (gsm_decode(g, block, out.data() + at) != 0 ||
            gsm_decode(g, block + 33, out.data() + at + 160) != 0) {
            gsm_destroy(g);
            throw EWavError("damaged GSM 06.10 block in WAV data");
        }
    }
    gsm_destroy(g);
    return out;
}

int SampleOf(const TFormat& f, const uint8_t* p) {
    switch (f.tag) {
        case kTagAlaw:
            return UlawToLinear(AlawToUlaw(p[0]));
        case kTagUlaw:
            return UlawToLinear(p[0]);
        case kTagFloat: {
            float v;
            std::memcpy(&v, p, 4);
            if (!std::isfinite(v)) return 0;
            return static_cast<int>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
        }
        default:
            switch (f.bits) {
                case 8:
                    return (p[0] - 128) << 8;
                case 16:
                    return static_cast<int16_t>(Le16(p));
                case 24:
                    return static_cast<int16_t>(Le16(p + 1));
                default:
                    return static_cast<int16_t>(Le16(p + 2));
            }
    }
}

std::vector<int16_t> DecodeSamples(const TFormat& f, const uint8_t* data, size_t size) {
    if (f.channels < 1 || f.channels > 16) throw EWavError("unsupported channel count in WAV file");
    int bytes = 0;
    if (f.tag == kTagPcm && (f.bits == 8 || f.bits == 16 || f.bits == 24 || f.bits == 32))
        bytes = f.bits / 8;
    else if (f.tag == kTagFloat && f.bits == 32)
        bytes = 4;
    else if ((f.tag == kTagAlaw || f.tag == kTagUlaw) && f.bits == 8)
        bytes = 1;
    else
        throw EWavError("unsupported WAV sample format");
    size_t frameBytes = size_t(bytes) * f.channels;
    size_t frames = size / frameBytes;
    std::vector<int16_t> out(frames);
    for (size_t i = 0; i < frames; ++i) {
        int sum = 0;
        for (int c = 0; c < f.channels; ++c)
            sum += SampleOf(f, data + i * frameBytes + size_t(c) * bytes);
        out[i] = static_cast<int16_t>(sum / f.channels);
    }
    return out;
}

}  // namespace

TWavAudio ReadWav(const QByteArray& bytes) {
    auto* d = reinterpret_cast<const uint8_t*>(bytes.constData());
    size_t size = static_cast<size_t>(bytes.size());
    if (size < 12 || std::memcmp(d, "RIFF", 4) != 0 || std::memcmp(d + 8, "WAVE", 4) != 0)
        throw EWavError("not a RIFF WAVE file");
    TFormat format;
    bool haveFormat = false;
    const uint8_t* data = nullptr;
    size_t dataSize = 0;
    size_t offset = 12;
    while (offset + 8 <= size) {
        const uint8_t* chunk = d + offset;
        size_t chunkSize = Le32(chunk + 4);
        size_t available = std::min(chunkSize, size - offset - 8);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (available < 16) throw EWavError("short fmt chunk in WAV file");
            format.tag = Le16(chunk + 8);
            format.channels = Le16(chunk + 10);
            format.rate = static_cast<int>(Le32(chunk + 12));
            format.blockAlign = Le16(chunk + 20);
            format.bits = Le16(chunk + 22);
            if (format.tag == kTagExtensible && available >= 26) format.tag = Le16(chunk + 32);
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            data = chunk + 8;
            dataSize = available;
        }
        offset += 8 + chunkSize + (chunkSize & 1);
    }
    if (!haveFormat || !data) throw EWavError("WAV file without fmt or data chunk");
    if (format.rate < 1000 || format.rate > 384000) throw EWavError("unsupported WAV sample rate");
    TWavAudio audio;
    audio.sampleRate = format.rate;
    audio.samples = format.tag == kTagGsm610 ? DecodeGsm610(data, dataSize, format.channels)
                                             : DecodeSamples(format, data, dataSize);
    return audio;
}

std::vector<int16_t> ConvertRate(const std::vector<int16_t>& samples, int fromRate, int toRate) {
    if (fromRate == toRate || samples.empty()) return samples;
    double step = double(fromRate) / toRate;
    auto count = static_cast<size_t>(double(samples.size()) / step);
    std::vector<int16_t> out(count);
    for (size_t i = 0; i < count; ++i) {
        double position = i * step;
        if (step > 1.0) {
            // Average the source samples this output sample stands for (a crude low-pass).
            auto first = static_cast<size_t>(position);
            auto last = std::min(samples.size(), static_cast<size_t>(position + step));
            long sum = 0;
            for (size_t k = first; k < last; ++k)
                sum += samples[k];
            out[i] = static_cast<int16_t>(last > first ? sum / long(last - first) : samples[first]);
        } else {
            auto k = static_cast<size_t>(position);
            double fraction = position - double(k);
            int a = samples[k];
            int b = k + 1 < samples.size() ? samples[k + 1] : a;
            out[i] = static_cast<int16_t>(std::lround(a + (b - a) * fraction));
        }
    }
    return out;
}

std::vector<int16_t> ReadWavAs(const QByteArray& bytes, int rate) {
    TWavAudio audio = ReadWav(bytes);
    return ConvertRate(audio.samples, audio.sampleRate, rate);
}

QByteArray WavImage(const std::vector<int16_t>& samples, int sampleRate) {
    auto dataSize = static_cast<uint32_t>(samples.size() * 2);
    QByteArray image(44, '\0');
    auto* h = reinterpret_cast<uint8_t*>(image.data());
    auto put32 = [h](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            h[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    auto put16 = [h](int at, uint16_t v) {
        h[at] = static_cast<uint8_t>(v);
        h[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    std::memcpy(h, "RIFF", 4);
    put32(4, 36 + dataSize);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, kTagPcm);
    put16(22, 1);
    put32(24, static_cast<uint32_t>(sampleRate));
    put32(28, static_cast<uint32_t>(sampleRate * 2));
    put16(32, 2);
    put16(34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(40, dataSize);
    for (int16_t s : samples) {
        image.append(static_cast<char>(s & 0xFF));
        image.append(static_cast<char>((s >> 8) & 0xFF));
    }
    return image;
}

void WriteWavFile(const QString& fileName, const std::vector<int16_t>& samples, int sampleRate) {
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw EWavError("cannot write WAV file " + fileName.toStdString());
    QByteArray image = WavImage(samples, sampleRate);
    if (file.write(image) != image.size()) throw EWavError("cannot write WAV file " + fileName.toStdString());
}

std::shared_ptr<TWavFile> TWavFile::FromFiles(const QString& fileNames, int rate) {
    std::vector<int16_t> all;
    for (const QString& name : fileNames.split(QRegularExpression("[,;]"), Qt::SkipEmptyParts)) {
        QFile file(name.trimmed());
        if (!file.open(QIODevice::ReadOnly))
            throw EWavError("cannot open WAV file " + name.trimmed().toStdString());
        std::vector<int16_t> part = ReadWavAs(file.readAll(), rate);
        all.insert(all.end(), part.begin(), part.end());
    }
    return std::make_shared<TWavFile>(std::move(all), rate);
}

std::shared_ptr<TWavFile> TWavFile::FromBytes(const QByteArray& bytes, int rate) {
    return std::make_shared<TWavFile>(ReadWavAs(bytes, rate), rate);
}

void TWavFile::SaveToFile(const QString& fileName) const {
    WriteWavFile(fileName, FSamples, FSampleRate);
}

void TWavFile::SetPosition(int position) {
    FPosition = std::clamp(position, 0, GetSize());
}

int TWavFile::GetBuffer(void* buffer, int count) {
    int n = std::clamp(GetSize() - FPosition, 0, std::max(count, 0));
    std::memcpy(buffer, reinterpret_cast<const uint8_t*>(FSamples.data()) + FPosition, n);
    FPosition += n;
    return n;
}

}  // namespace vela::voice
