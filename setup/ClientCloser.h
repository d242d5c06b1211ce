// A running client is asked to quit before its program file is replaced: through its command
// channel's "exit" command when the channel answers, otherwise with SIGTERM (the client quits cleanly
// on it) to this user's processes of that program file. Clients run from elsewhere are left alone.
#pragma once

#include <QList>
#include <QString>

#include <sys/types.h>

#include <functional>

namespace vela::setup {

// The client's machine-wide presence flag is held.
bool ClientRunning();
// This user's processes running the program file (also when it was replaced while they ran).
QList<pid_t> OwnClientProcesses(const QString& program);
// Sends the quit request; true when the channel took the command or a signal was sent.
bool AskClientToQuit(const QString& program);
// Waits in 100 ms steps (calling step between them) for at most timeoutMs until none of them runs.
bool WaitForClientToQuit(const QString& program, int timeoutMs, const std::function<void(int)>& step);

}  // namespace vela::setup
