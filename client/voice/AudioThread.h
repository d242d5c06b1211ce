// TAudioThread: a high-priority thread with its own Qt event loop, where a device's Qt objects live.
#pragma once

#include <QObject>
#include <QThread>

#include <functional>

namespace vela::voice {

class TAudioThread {
public:
    TAudioThread();
    ~TAudioThread();
    TAudioThread(const TAudioThread&) = delete;
    TAudioThread& operator=(const TAudioThread&) = delete;

    // Runs Work on the thread and waits for it to finish.
    void RunAndWait(const std::function<void()>& work);
    // Queues Work on the thread.
    void Post(std::function<void()> work);
    // An object living on the thread: parent for the device's Qt objects.
    QObject* Context() { return FContext; }

private:
    QThread FThread;
    QObject* FContext;
};

}  // namespace vela::voice
