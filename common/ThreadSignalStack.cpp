// A per-thread object owns the stack: its destructor runs as the thread ends, before the thread's
// memory goes, and puts back whatever alternate stack was there before.
#include "common/ThreadSignalStack.h"

#include <signal.h>
#include <sys/mman.h>

#include <cstddef>

namespace vela {

namespace {

// As large as the main thread's: the handler walks and formats the stack on it.
constexpr std::size_t kStackSize = 256 * 1024;

class TThreadSignalStack {
public:
    TThreadSignalStack() {
        stack_t current{};
        if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) &&
            current.ss_size >= kStackSize)
            return;
        void* memory =
            ::mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) return;
        stack_t alternate{};
        alternate.ss_sp = memory;
        alternate.ss_size = kStackSize;
        if (::sigaltstack(&alternate, &previous_) != 0) {
            ::munmap(memory, kStackSize);
            return;
        }
        memory_ = memory;
    }
    ~TThreadSignalStack() {
        if (!memory_) return;
        if (previous_.ss_flags & SS_DISABLE) {
            stack_t off{};
            off.ss_flags = SS_DISABLE;
            ::sigaltstack(&off, nullptr);
        } else {
            previous_.ss_flags = 0;  // a sanitizer's own stack, which it frees itself later
            ::sigaltstack(&previous_, nullptr);
        }
        ::munmap(memory_, kStackSize);
    }
    TThreadSignalStack(const TThreadSignalStack&) = delete;
    TThreadSignalStack& operator=(const TThreadSignalStack&) = delete;

private:
    void* memory_ = nullptr;
    stack_t previous_{};
};

}  // namespace

void PrepareThreadSignalStack() {
    thread_local TThreadSignalStack stack;
    (void)stack;
}

}  // namespace vela
