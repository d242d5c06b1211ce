// Descriptor-relative opening with owner and mode checks.
#include "common/CheckedOpen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include <cerrno>

namespace vela {

namespace {

// Closes the descriptor first, then sets errno to EACCES, so callers see EACCES for every refusal
// rather than whatever close() left behind.
int Refuse(int fd) {
    ::close(fd);
    errno = EACCES;
    return -1;
}

// Retries only on EINTR; any other failure comes back as -1 with errno from openat.
int OpenRetrying(int dirFd, const char* name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::openat(dirFd, name, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// A single path component: no separators, not "." or "..".
bool IsPlainName(const QByteArray& name) {
    // Rejecting "/" and "." or ".." keeps each lookup inside dirFd, so the checks made on dirFd
    // cover the result.
    return !name.isEmpty() && !name.contains('/') && name != "." && name != "..";
}

}  // namespace

int OpenTrustedFolder(const QString& path) {
    QString clean = path;
    // Trailing slashes are dropped but a lone "/" is kept; O_NOFOLLOW then applies to the real
    // last component.
    while (clean.size() > 1 && clean.endsWith(QLatin1Char('/')))
        clean.chop(1);
    if (clean.isEmpty()) return -1;
    const QByteArray p = QFile::encodeName(clean);
    const int fd = OpenRetrying(AT_FDCWD, p.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) return Refuse(fd);
    // Only this user or root may own it.
    if (st.st_uid != ::geteuid() && st.st_uid != 0) return Refuse(fd);
    // A folder others may write to passes only with the sticky bit, where others cannot delete or
    // rename our entries.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX)) return Refuse(fd);
    return fd;
}

int OpenOwnFolderAt(int parentFd, const QString& name) {
    const QByteArray n = QFile::encodeName(name);
    if (parentFd < 0 || !IsPlainName(n)) return -1;
    // An existing entry (EEXIST) is accepted here and checked after opening.
    if (::mkdirat(parentFd, n.constData(), 0700) != 0 && errno != EEXIST) return -1;
    const int fd = OpenRetrying(parentFd, n.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return Refuse(fd);
    // Masking with 0700 strips every group/other bit; for example 0775 becomes 0700.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && ::fchmod(fd, st.st_mode & 0700) != 0) return Refuse(fd);
    return fd;
}

int OpenOwnFileAt(int dirFd, const QString& name, int flags, mode_t mode) {
    const QByteArray n = QFile::encodeName(name);
    if (dirFd < 0 || !IsPlainName(n)) return -1;
    // O_NONBLOCK keeps a FIFO planted under this name from blocking the open.
    const int fd = OpenRetrying(dirFd, n.constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    struct stat st {};
    // A second hard link would let this file be reached under a name we do not control.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1)
        return Refuse(fd);
    // With mode 0600, a 0644 file has extra bits 0044, so it is changed to 0600.
    if ((st.st_mode & 07777 & ~mode) && ::fchmod(fd, st.st_mode & mode) != 0) return Refuse(fd);
    return fd;
}

}  // namespace vela
