// Fuzz target: the crash reporter's reader of /proc/self/maps text. The first 8 bytes are the
// address looked up (little-endian), the rest is the maps text, read through a file descriptor as
// the reporter reads it. No crash, and a mapping found holds the address and a terminated path.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "client/core/CrashFrames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    std::uint64_t pc = 0;
    for (int i = 7; i >= 0; --i)
        pc = (pc << 8) | data[i];
    const int fd = ::memfd_create("maps", MFD_CLOEXEC);
    if (fd < 0) return 0;
    const size_t length = size - 8;
    if (length > 0 && ::write(fd, data + 8, length) != static_cast<ssize_t>(length)) {
        ::close(fd);
        return 0;
    }
    ::lseek(fd, 0, SEEK_SET);
    vela::core::TMapsEntry mapping;
    const bool found = vela::core::FindMappingIn(fd, static_cast<std::uintptr_t>(pc), mapping);
    ::close(fd);
    if (found && mapping.start > pc) std::abort();
    if (::memchr(mapping.path, 0, sizeof mapping.path) == nullptr) std::abort();
    return 0;
}
