// A running client is asked to quit before its files are replaced: through its command channel's
// "exit" command when the channel answers, otherwise with SIGTERM (the client quits cleanly on it) to
// this user's client processes.
#pragma once

#include <QList>

#include <sys/types.h>

#include <functional>

namespace vela::setup {

// The client's machine-wide presence flag is held.
bool ClientRunning();
// This user's processes running a program named "Vela_Client".
QList<pid_t> OwnClientProcesses();
// Sends the quit request; true when the channel took the command or a signal was sent.
bool AskClientToQuit();
// Waits in 100 ms steps (calling step between them) for at most timeoutMs until no own client runs.
bool WaitForClientToQuit(int timeoutMs, const std::function<void(int)>& step);

}  // namespace vela::setup
