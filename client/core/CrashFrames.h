// Describing a stack frame from inside a signal handler: the mapping of the address is read from
// /proc/self/maps and the function from the symbol table of the mapped file, with nothing but
// system calls and buffers on the stack (no allocation, no locks, no loader calls).
#pragma once

#include <cstdint>

#include "client/core/SafeText.h"

namespace vela::core {

inline constexpr int kMaxMappedPath = 1024;

// The mapping of a /proc/<pid>/maps line: where it starts, its offset in the file, and the file.
struct TMapsEntry {
    std::uintptr_t start = 0;
    std::uint64_t fileOffset = 0;
    char path[kMaxMappedPath] = {};  // always terminated; cut short when longer
};

// Reads maps text ("start-end perms offset dev inode   path" lines) from fd up to the line whose
// range holds pc. Safe in a signal handler: a fixed buffer on the stack, system calls only.
bool FindMappingIn(int fd, std::uintptr_t pc, TMapsEntry& out);

// Appends "function + N" for a file offset of the ELF64 file open on fd, from its symbol table (else
// its dynamic one) and its loaded segments; false, with nothing appended, when the file does not name
// the function there. Signal-safe like the rest: pread into buffers on the stack.
bool DescribeFromElf(int fd, std::uint64_t fileOffset, bool returnAddress, SafeText& out);

// Appends "function + N" (N bytes from the function's start; the name as the symbol table has
// it) when the file's symbol table names the function, else "file + 0xOFFSET" (the offset in the
// file), else "???". returnAddress: pc is where a call returns to, so the call itself is looked up.
void DescribeFrameSafely(std::uintptr_t pc, bool returnAddress, SafeText& out);

}  // namespace vela::core
