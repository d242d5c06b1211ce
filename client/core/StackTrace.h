// Stack traces: return addresses captured on the current thread, described later with function
// names and source lines read from the binaries' symbol tables and DWARF data (elfutils libdw).
#pragma once

#include <QStringList>

#include <cstdint>
#include <vector>

namespace vela::core {

// The current thread's return addresses, innermost first, at most maxFrames.
std::vector<std::uintptr_t> CaptureStack(int maxFrames = 64);

// One line a frame: "function + N" (bytes from the function's start) and, where debug
// information allows, "[file.cpp:line +M]" (M lines from the function's first line).
QStringList DescribeStack(const std::vector<std::uintptr_t>& frames);

}  // namespace vela::core
