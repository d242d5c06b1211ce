// Lock-file opening shared by the log writer and the product mutexes.
#include "common/LockFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include <cerrno>

namespace vela {

namespace {

int CheckedRegular(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

}  // namespace

int OpenLockFile(const QString& path, bool create, mode_t mode) {
    const QByteArray p = QFile::encodeName(path);
    const int common = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Open an existing file without O_CREAT: in a sticky shared folder the kernel refuses
        // O_CREAT on another user's file even when its mode would allow the open.
        int fd = ::open(p.constData(), common);
        if (fd >= 0) return CheckedRegular(fd);
        if (errno == ELOOP || errno == EPERM) errno = EACCES;
        if (errno != ENOENT || !create) return -1;
        fd = ::open(p.constData(), common | O_CREAT | O_EXCL, mode);
        if (fd >= 0) {
            ::fchmod(fd, mode);  // the umask may have taken bits away
            return CheckedRegular(fd);
        }
        if (errno != EEXIST) return -1;
    }
    errno = EAGAIN;
    return -1;
}

int FlockRetrying(int fd, int operation) {
    int rc;
    do {
        rc = ::flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

}  // namespace vela
