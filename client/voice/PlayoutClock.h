// TPlayoutClock: the 20 ms clock of a call's playout — a thread that calls its tick once per period.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vela::voice {

class TPlayoutClock {
public:
    explicit TPlayoutClock(std::function<void()> tick, int periodMs = 20);
    // Stops the thread; returns once no tick runs.
    ~TPlayoutClock();
    TPlayoutClock(const TPlayoutClock&) = delete;
    TPlayoutClock& operator=(const TPlayoutClock&) = delete;

private:
    void Run();
    std::function<void()> FTick;
    const int FPeriodMs;
    std::mutex FLock;
    std::condition_variable FWake;
    bool FStop = false;
    std::thread FThread;  // last: starts once the members above exist
};

}  // namespace vela::voice
