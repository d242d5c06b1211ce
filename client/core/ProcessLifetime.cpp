// Start-up and finalisation order shared by the client's entry point and its tests.
#include "client/core/ProcessLifetime.h"

#include "client/core/CrashReport.h"
#include "client/core/ExceptionTrace.h"
#include "common/BaseLog.h"
#include "common/ProdMutex.h"

namespace vela::core {

ProcessLifetime::ProcessLifetime() {
    StartLog();
    StartExceptionTrace();
    StartCrashReport();
}

ProcessLifetime::~ProcessLifetime() {
    StopCrashReport();
    StopExceptionTrace();
    DestroyAllProductMutex();
    StopLog();
}

}  // namespace vela::core
