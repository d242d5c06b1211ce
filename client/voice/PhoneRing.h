// TRingThread: plays a tone clip in a loop on a playback device at 22 050 Hz (ring, ring-back, busy).
#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace vela::voice {

constexpr int kToneSampleRate = 22050;
constexpr int kRingResource = 13;

// The built-in ring clip (resource 13): about 2.3 s of 16-bit mono 22 050 Hz audio.
std::vector<int16_t> BuiltInRingClip();

class TRingThread {
public:
    // Loads FileName when it names an existing file, else the built-in clip ResourceID; Volume in
    // percent; Device -1 for the default; CloseAfterMs > 0 ends the playing after that time.
    TRingThread(int resourceId, int closeAfterMs, const QString& fileName, int volume, int device);
    ~TRingThread();
    TRingThread(const TRingThread&) = delete;
    TRingThread& operator=(const TRingThread&) = delete;
    bool Finished() const { return FFinished; }
    // The clip being played (tests).
    const std::vector<int16_t>& Clip() const { return FClip; }

private:
    void Run(int closeAfterMs, int volume, int device);
    std::vector<int16_t> FClip;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FFinished{false};
    std::thread FThread;
};

}  // namespace vela::voice
