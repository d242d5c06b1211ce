#include <gtest/gtest.h>

#include "common/BaseLog.h"

TEST(Smoke, LogIsANoOpBeforeStart) { vela::WriteLog("Section", "Text"); }
