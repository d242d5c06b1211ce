// TAudioThread: a high-priority thread with its own Qt event loop, where a device's Qt objects live.
#pragma once

#include <QObject>
#include <QThread>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "client/voice/WorkQueue.h"

namespace vela::voice {

// Owners declare it after the members its work uses: it starts once they exist and stops (with its
// last work done) before they go.
class TAudioThread {
public:
    TAudioThread();
    ~TAudioThread();
    TAudioThread(const TAudioThread&) = delete;
    TAudioThread& operator=(const TAudioThread&) = delete;

    // Runs Work on the thread and waits for it to finish; an exception it raises is raised here.
    void RunAndWait(const std::function<void()>& work);
    // Queues Work on the thread.
    void Post(std::function<void()> work);
    // An object living on the thread: parent for the device's Qt objects.
    QObject* Context() { return FContext; }

private:
    void RunOnThreadAndWait(const std::function<void()>& work, bool last);

    QThread FThread;
    TWorkQueue FWork{&FThread};
    QObject* FContext;
    std::mutex FDoneLock;
    std::condition_variable FDone;
};

}  // namespace vela::voice
