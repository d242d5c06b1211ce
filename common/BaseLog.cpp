// Placeholder writer: keeps the interface linkable until the real log writer lands.
#include "common/BaseLog.h"

namespace vela {

void WriteLog(const QString&, const QString&, int) {}
void StartLog() {}
void StopLog() {}
bool IsLogHost() { return true; }
bool IsLogStarted() { return false; }
void CurrentProcesssAndThreadInfo() {}

}  // namespace vela
