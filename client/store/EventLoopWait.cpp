// EventLoopWait: a worker thread and a local event loop that its end quits.
#include "client/store/EventLoopWait.h"

#include "common/PostQueued.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <atomic>
#include <exception>
#include <thread>

namespace vela::store {

void RunWithoutBlockingEvents(const std::function<void()>& work, const std::function<void()>& stop) {
    const QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() != app->thread()) {
        work();
        return;
    }
    QEventLoop loop;
    std::atomic<bool> done{false};
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
        // The loop outlives the worker (joined below); a quit that comes after the loop has ended is
        // dropped with it. Qt frees the posted call on whichever thread lets go of it last.
        vela::PostQueued(&loop, [&loop] { loop.quit(); });
    });
    // Events of any kind run meanwhile (a command may start another call: it gets its own).
    if (!done) loop.exec(QEventLoop::AllEvents);
    if (!done) stop();  // the loop was told to quit: the program is ending
    worker.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace vela::store
