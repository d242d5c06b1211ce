// EventLoopWait: blocking work (a network call) that does not freeze the application's thread.
// On that thread the work runs on a worker while the event loop goes on serving the windows, the
// command channel and the signals; elsewhere it simply runs on the calling thread.
#pragma once

#include <functional>

namespace vela::store {

// Runs work to its end and rethrows what it threw. When the event loop is told to quit while the
// work runs (the program is ending), stop is called once — it must make the work end soon — and
// the wait goes on without serving events.
void RunWithoutBlockingEvents(const std::function<void()>& work, const std::function<void()>& stop);

}  // namespace vela::store
