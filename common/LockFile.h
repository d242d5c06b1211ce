// Opening the lock files that stand in for named mutexes: never through a symlink, only regular
// files, and without tripping the kernel's protection of files in shared sticky folders.
#pragma once

#include <QString>

#include <sys/types.h>

namespace vela {

// Opens `path` read-write. When it is missing and `create` is set, creates it with exactly `mode`.
// Returns the descriptor (close-on-exec) or -1 with errno set; a symlink or a non-regular file
// gives -1 with errno EACCES.
int OpenLockFile(const QString& path, bool create, mode_t mode);

// flock() that retries when interrupted by a signal.
int FlockRetrying(int fd, int operation);

}  // namespace vela
