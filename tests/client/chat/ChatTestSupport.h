// Test helpers for the chat transport: a Qt application for main-thread events and waiting on a condition.
#pragma once

#include <QCoreApplication>
#include <QString>

#include <chrono>
#include <functional>
#include <ostream>
#include <thread>

// Readable QString values in test failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace vela::chat::test {

inline QCoreApplication* EnsureApp() {
    static int argc = 1;
    static char name[] = "vela-chat-test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app =
        QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    return app;
}

// Runs the event loop until the condition holds or the time-out passes; returns the condition.
inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    EnsureApp();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Runs the event loop for a while (to see that nothing more happens).
inline void RunEvents(std::chrono::milliseconds period) {
    WaitUntil([] { return false; }, period);
}

}  // namespace vela::chat::test
