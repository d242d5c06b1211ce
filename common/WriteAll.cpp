// Whole-buffer writes to a descriptor.
#include "common/WriteAll.h"

#include <unistd.h>

#include <cerrno>

namespace vela {

bool WriteAll(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        left -= n;
    }
    return true;
}

}  // namespace vela
