// TPlayoutClock: ticks on the steady clock; after a stall it goes on from now instead of catching up
// with a burst of ticks.
#include "client/voice/PlayoutClock.h"

#include <chrono>

namespace vela::voice {

TPlayoutClock::TPlayoutClock(std::function<void()> tick, int periodMs)
    : FTick(std::move(tick)), FPeriodMs(periodMs), FThread([this] { Run(); }) {}

TPlayoutClock::~TPlayoutClock() {
    {
        std::lock_guard guard(FLock);
        FStop = true;
    }
    FWake.notify_all();
    FThread.join();
}

void TPlayoutClock::Run() {
    using clock = std::chrono::steady_clock;
    const auto period = std::chrono::milliseconds(FPeriodMs);
    auto next = clock::now() + period;
    std::unique_lock lock(FLock);
    while (!FWake.wait_until(lock, next, [this] { return FStop; })) {
        lock.unlock();
        FTick();
        lock.lock();
        next += period;
        const auto now = clock::now();
        if (next < now - 5 * period) next = now + period;
    }
}

}  // namespace vela::voice
