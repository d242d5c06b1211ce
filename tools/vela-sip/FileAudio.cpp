// Paced silent microphone and WAV-recording speaker of the command-line phone.
#include "FileAudio.h"

#include <chrono>
#include <cstring>
#include <fstream>

namespace vela::voice::tool {

TPacedMicrophone::TPacedMicrophone() : thread_([this] { Run(); }) {}

TPacedMicrophone::~TPacedMicrophone() {
    stop_ = true;
    thread_.join();
}

IAudioFrameSink* TPacedMicrophone::GetCall() {
    std::lock_guard lock(mutex_);
    return sink_;
}

void TPacedMicrophone::SetCall(IAudioFrameSink* call) {
    std::lock_guard lock(mutex_);
    sink_ = call;
}

void TPacedMicrophone::Run() {
    int16_t frame[160] = {};
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
        std::lock_guard lock(mutex_);
        if (sink_) {
            std::memset(frame, 0, sizeof frame);
            sink_->OnMicrophone(frame, 160);
        }
    }
}

void TRecordingSpeaker::Play(const void* buffer, int size) {
    std::lock_guard lock(mutex_);
    const auto* samples = static_cast<const int16_t*>(buffer);
    samples_.insert(samples_.end(), samples, samples + size / 2);
}

std::size_t TRecordingSpeaker::Samples() {
    std::lock_guard lock(mutex_);
    return samples_.size();
}

bool TRecordingSpeaker::Save(const std::string& fileName) {
    std::lock_guard lock(mutex_);
    std::ofstream out(fileName, std::ios::binary);
    if (!out) return false;
    auto put = [&](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    const uint32_t dataBytes = static_cast<uint32_t>(samples_.size() * 2);
    out << "RIFF";
    put(36 + dataBytes, 4);
    out << "WAVEfmt ";
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(8000, 4);
    put(16000, 4);
    put(2, 2);
    put(16, 2);
    out << "data";
    put(dataBytes, 4);
    for (int16_t sample : samples_)
        put(static_cast<uint16_t>(sample), 2);
    return static_cast<bool>(out);
}

}  // namespace vela::voice::tool
