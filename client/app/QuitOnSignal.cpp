// Self-pipe from the signal handler to the event loop.
#include "client/app/QuitOnSignal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>

#include "common/BaseLog.h"

namespace vela::app {

namespace {

int gPipe[2] = {-1, -1};

extern "C" void WakeLoop(int signo) {
    const int saved = errno;
    const char byte = static_cast<char>(signo);
    [[maybe_unused]] const ssize_t n = ::write(gPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

void CatchQuitSignals() {
    if (gPipe[0] >= 0 || ::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    // The handlers stay to the end of the process: a signal during teardown only fills the pipe.
    struct sigaction sa {};
    sa.sa_handler = WakeLoop;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int signo : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signo, &sa, nullptr);
}

QuitOnSignal::QuitOnSignal(QObject* parent) : QObject(parent) {
    CatchQuitSignals();
    if (gPipe[0] < 0) return;
    notifier_ = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitOnSignal::OnSignal);
}

QuitOnSignal::~QuitOnSignal() = default;

void QuitOnSignal::OnSignal() {
    char byte = 0;
    while (::read(gPipe[0], &byte, 1) == 1)
        _Log(QStringLiteral("Signal"), QStringLiteral("signo=%1").arg(static_cast<int>(byte)));
    QCoreApplication::quit();
}

}  // namespace vela::app
