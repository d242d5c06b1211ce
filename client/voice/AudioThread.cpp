// TAudioThread: start at time-critical priority, blocking and queued work, orderly stop.
#include "client/voice/AudioThread.h"
#include "common/ThreadSignalStack.h"

#include <exception>

namespace vela::voice {

TAudioThread::TAudioThread() : FContext(new QObject) {
    FContext->moveToThread(&FThread);
    QObject::connect(&FThread, &QThread::started, [] { PrepareThreadSignalStack(); });  // on the thread
    FThread.start(QThread::TimeCriticalPriority);
}

TAudioThread::~TAudioThread() {
    // The context and its children (the device objects) are deleted on their own thread, and the event
    // loop is told to end there, as the thread's last work.
    RunOnThreadAndWait(
        [this] {
            delete FContext;
            FContext = nullptr;
            FThread.quit();
        },
        true);
    FThread.wait();
}

void TAudioThread::RunOnThreadAndWait(const std::function<void()>& work, bool last) {
    bool done = false;
    std::exception_ptr error;
    FWork.Post(TWorkQueue::TWork([&, last] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard guard(FDoneLock);  // its release is the last touch of the waiter's data
        done = true;
        FDone.notify_all();
        return last;
    }));
    std::unique_lock lock(FDoneLock);
    FDone.wait(lock, [&] { return done; });
    lock.unlock();
    if (error) std::rethrow_exception(error);
}

void TAudioThread::RunAndWait(const std::function<void()>& work) {
    if (QThread::currentThread() == &FThread)
        work();
    else
        RunOnThreadAndWait(work, false);
}

void TAudioThread::Post(std::function<void()> work) {
    FWork.Post(std::move(work));
}

}  // namespace vela::voice
