// The start and end of a program's process: the log writer starts first, the exception trace and
// the crash report right after it; at the end the product mutexes are released and the log writer
// stops last.
#pragma once

namespace vela::core {

class ProcessLifetime {
public:
    ProcessLifetime();
    ~ProcessLifetime();
    ProcessLifetime(const ProcessLifetime&) = delete;
    ProcessLifetime& operator=(const ProcessLifetime&) = delete;
};

}  // namespace vela::core
