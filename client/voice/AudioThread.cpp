// TAudioThread: start at time-critical priority, blocking and queued calls, orderly stop.
#include "client/voice/AudioThread.h"

#include <QMetaObject>

namespace vela::voice {

TAudioThread::TAudioThread() : FContext(new QObject) {
    FContext->moveToThread(&FThread);
    FThread.start(QThread::TimeCriticalPriority);
}

TAudioThread::~TAudioThread() {
    // The context and its children (the device objects) are deleted on their own thread.
    QObject* context = FContext;
    QMetaObject::invokeMethod(
        context, [context] { delete context; }, Qt::BlockingQueuedConnection);
    FThread.quit();
    FThread.wait();
}

void TAudioThread::RunAndWait(const std::function<void()>& work) {
    if (QThread::currentThread() == &FThread)
        work();
    else
        QMetaObject::invokeMethod(FContext, work, Qt::BlockingQueuedConnection);
}

void TAudioThread::Post(std::function<void()> work) {
    QMetaObject::invokeMethod(FContext, std::move(work), Qt::QueuedConnection);
}

}  // namespace vela::voice
