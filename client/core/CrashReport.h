// Crash reports: a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) leaves an "EDS: " record
// with the stack in the day's log, written from an async-signal-safe handler on an alternate stack
// into the file the log writer keeps open for it; then the signal's default action ends the process
// as it would have ended without the handler (a core dump where the system keeps them).
#pragma once

namespace vela::core {

// Prepares everything the report needs (names, version, thread id, the stack walker) and installs
// the handlers, with an alternate signal stack for the calling thread. The log writer must be
// running. A second call does nothing.
void StartCrashReport();
// Restores the handlers that were there before.
void StopCrashReport();

}  // namespace vela::core
