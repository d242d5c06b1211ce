// TWorkQueue: work handed to a thread that runs a Qt event loop (the main thread, an audio thread).
#pragma once

#include <QThread>

#include <deque>
#include <functional>
#include <mutex>

namespace vela::voice {

// The work waits in a queue of our own under a standard mutex; the Qt event posted to the thread only
// wakes it and is never read. So every hand-over between the posting thread and the running one is
// ordered by a lock the race detector sees, not only by Qt's own (uninstrumented) event queue.
class TWorkQueue {
public:
    // A work item returns true when it is the last: after it the queue touches nothing of its own, so
    // the owner may be destroyed from another thread once that item has signalled it.
    using TWork = std::function<bool()>;

    // The work runs on Thread, which must run a Qt event loop.
    explicit TWorkQueue(QThread* thread);
    // On the queue's thread, or after it has finished. Work still queued is dropped.
    ~TWorkQueue();
    TWorkQueue(const TWorkQueue&) = delete;
    TWorkQueue& operator=(const TWorkQueue&) = delete;

    void Post(TWork work);
    void Post(std::function<void()> work);

private:
    class TWaker;
    void RunQueued();  // on the thread, for each wake-up

    std::mutex FLock;
    std::deque<TWork> FQueue;
    bool FWakePending = false;  // a wake-up is posted and its run has not yet found the queue empty
    TWaker* FWaker;
};

}  // namespace vela::voice
