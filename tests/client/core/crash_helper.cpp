// A client-like process that crashes on purpose, for the crash report test:
//   core_crash_helper segv|bus|fpe|ill|abort|worker-segv|worker-overflow|worker-overflow-unprepared
// It starts the log, the exception trace and the crash report the way the client does, writes one
// line, then faults in CrashHelperFault (on a worker thread for worker-segv), or overflows a worker's
// stack in CrashHelperRecurse (a worker that prepared its signal stack as ours do, or one that did not).
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "client/core/ProcessLifetime.h"
#include "common/BaseLog.h"
#include "common/ThreadSignalStack.h"

namespace {

const char* gMode = "";
volatile int gNever = -1;  // keeps the recursion below formally finite

}  // namespace

// Not instrumented: the faults must reach the process as the signals a native crash raises.
extern "C" [[gnu::noinline, gnu::no_sanitize("address", "undefined")]] void CrashHelperFault() {
    if (std::strcmp(gMode, "segv") == 0 || std::strcmp(gMode, "worker-segv") == 0) {
        *static_cast<volatile int*>(nullptr) = 1;
    } else if (std::strcmp(gMode, "bus") == 0) {
        // A page of a file that has no bytes behind it.
        char name[] = "/tmp/vela-crash-bus-XXXXXX";
        const int fd = ::mkstemp(name);
        ::unlink(name);
        auto* page = static_cast<volatile char*>(::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
        (void)page[0];
    } else if (std::strcmp(gMode, "fpe") == 0) {
#if defined(__x86_64__)
        unsigned quotient, remainder;
        asm volatile("divl %2" : "=a"(quotient), "=d"(remainder) : "r"(0u), "a"(1u), "d"(0u));
#else
        ::raise(SIGFPE);
#endif
    } else if (std::strcmp(gMode, "ill") == 0) {
        __builtin_trap();
    } else if (std::strcmp(gMode, "abort") == 0) {
        std::abort();
    }
}

extern "C" [[gnu::noinline, gnu::no_sanitize("address", "undefined")]] int CrashHelperRecurse(int depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (depth == gNever) return 0;
    return CrashHelperRecurse(depth + 1) + frame[0];
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    gMode = argv[1];
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);  // the test wants the report, not a core file
    vela::core::ProcessLifetime lifetime;
    vela::WriteLog(QStringLiteral("Before"), QStringLiteral("the crash"));
    if (std::strcmp(gMode, "worker-segv") == 0) {
        std::thread(CrashHelperFault).join();
    } else if (std::strcmp(gMode, "worker-overflow") == 0) {
        std::thread([] {
            vela::PrepareThreadSignalStack();
            CrashHelperRecurse(0);
        }).join();
    } else if (std::strcmp(gMode, "worker-overflow-unprepared") == 0) {
        std::thread([] { CrashHelperRecurse(0); }).join();
    } else {
        CrashHelperFault();
    }
    return 3;  // not reached when the fault ends the process
}
