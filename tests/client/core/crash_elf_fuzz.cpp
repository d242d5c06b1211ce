// Fuzz target: the crash reporter's reader of ELF64 files (program headers, symbol tables, names),
// which names the function of a crashed frame. The first 8 bytes are the file offset looked up
// (little-endian), the next says whether it is a return address, the rest is the file, read through
// a file descriptor as the reporter reads it. No crash, and what it appends is "name + N" (or nothing).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "client/core/CrashFrames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 9) return 0;
    std::uint64_t offset = 0;
    for (int i = 7; i >= 0; --i)
        offset = (offset << 8) | data[i];
    const bool returnAddress = data[8] & 1;
    const int fd = ::memfd_create("elf", MFD_CLOEXEC);
    if (fd < 0) return 0;
    const size_t length = size - 9;
    if (length > 0 && ::write(fd, data + 9, length) != static_cast<ssize_t>(length)) {
        ::close(fd);
        return 0;
    }
    char buffer[600];
    vela::core::SafeText text(buffer, sizeof buffer);
    const bool described = vela::core::DescribeFromElf(fd, offset, returnAddress, text);
    ::close(fd);
    if (!described) {
        if (text.size() != 0) std::abort();  // nothing appended for a file it cannot read
        return 0;
    }
    // The name is the file's own and may hold anything, " + " included: the offset is what ends it.
    const char* begin = text.data();
    const char* end = begin + text.size();
    const char* digits = end;
    while (digits > begin && digits[-1] >= '0' && digits[-1] <= '9')
        --digits;
    if (digits == end || digits - begin < 4 || std::memcmp(digits - 3, " + ", 3) != 0) std::abort();
    return 0;
}
