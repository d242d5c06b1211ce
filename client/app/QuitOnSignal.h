// Ends the Qt event loop cleanly when the process gets SIGTERM, SIGINT or SIGHUP (the session or
// terminal that hosts it closing): the signal only wakes the loop, which then quits normally.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace vela::app {

// Catches the signals from here on; a signal that comes before the loop runs is kept for it.
// Called first thing in main, before the program takes its mutexes.
void CatchQuitSignals();

class QuitOnSignal : public QObject {
    Q_OBJECT
public:
    explicit QuitOnSignal(QObject* parent = nullptr);
    ~QuitOnSignal() override;

private:
    void OnSignal();
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace vela::app
