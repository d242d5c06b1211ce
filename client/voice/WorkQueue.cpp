// TWorkQueue: a locked queue drained on the target thread, woken by an empty Qt event.
#include "client/voice/WorkQueue.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

namespace vela::voice {

// Lives on the target thread; every event it receives is a wake-up (nothing else posts to it).
class TWorkQueue::TWaker : public QObject {
public:
    explicit TWaker(TWorkQueue& owner) : FOwner(owner) {}
    bool event(QEvent*) override {
        FOwner.RunQueued();
        return true;
    }

private:
    TWorkQueue& FOwner;
};

TWorkQueue::TWorkQueue(QThread* thread) : FWaker(new TWaker(*this)) {
    FWaker->moveToThread(thread);
}

TWorkQueue::~TWorkQueue() {
    delete FWaker;  // its pending wake-ups go with it
}

void TWorkQueue::Post(TWork work) {
    bool wake = false;
    {
        std::lock_guard guard(FLock);
        FQueue.push_back(std::move(work));
        if (!FWakePending) wake = FWakePending = true;
    }
    if (wake) QCoreApplication::postEvent(FWaker, new QEvent(QEvent::User));
}

void TWorkQueue::Post(std::function<void()> work) {
    Post(TWork([work = std::move(work)] {
        work();
        return false;
    }));
}

void TWorkQueue::RunQueued() {
    for (;;) {
        TWork work;
        {
            std::lock_guard guard(FLock);
            if (FQueue.empty()) {
                FWakePending = false;
                return;
            }
            work = std::move(FQueue.front());
            FQueue.pop_front();
        }
        if (work()) return;
    }
}

}  // namespace vela::voice
