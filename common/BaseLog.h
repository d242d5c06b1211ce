// BaseLog: the shared diagnostic log writer. One text file per day, tab-separated lines
// (time, thread id, thread name, module, indented section, text), appended under a
// cross-process lock. Any thread may write; the writer runs no thread of its own.
#pragma once

#include <QString>

namespace vela {

// Writes one line. Does nothing before StartLog and after StopLog. Step < 0 unindents before
// the line, Step > 0 indents after it (one tab per step).
void WriteLog(const QString& section, const QString& text, int step = 0);

// What the session controller and the user interface call.
inline void _Log(const QString& section, const QString& text) { WriteLog(section, text, 0); }

void StartLog();
void StopLog();
bool IsLogHost();
bool IsLogStarted();
void CurrentProcesssAndThreadInfo();

}  // namespace vela
