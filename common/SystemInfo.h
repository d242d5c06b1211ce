// Facts about the running process and machine that log lines and reports carry.
#pragma once

#include <QString>

#include <cstdint>

namespace vela {

QString ExecutablePath();      // full path of the running executable
QString ExecutableFileName();  // its file name without folder
QString ModuleName();          // its file name without folder and extension
QString ComputerName();
QString UserName();
int LoginSessionId();          // the login session of the process, 9999 when unknown
QString ProgramFileVersion();  // the program's version text ("1.0.0")
std::uint64_t CurrentThreadId();
std::uint64_t MainThreadId();  // the process's first thread
bool IsMainThread();

}  // namespace vela
