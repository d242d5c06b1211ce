// The exception trace: every C++ exception thrown in the process, caught or not, leaves one log
// record of section "EDS: " with when, what, which thread, where, and the stack at the throw.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

namespace vela::core {

// Writes the start-up identification records and starts reporting; the log writer must be
// running. A second call does nothing.
void StartExceptionTrace();
// Stops reporting (at the end of the process, before the log writer stops).
void StopExceptionTrace();
bool IsExceptionTraceActive();

// The report's text lines: time, executable, version, main and current thread ids, message,
// raise address, then the frames.
QStringList ExceptionReportLines(const QString& message, std::uintptr_t raiseAddress,
                                 std::uint64_t currentThreadId, const QStringList& frames);

}  // namespace vela::core
