// Opening folders and files in places other local users can write to: every step is taken
// relative to a descriptor that was opened without following a symlink and whose owner and mode
// were checked, so nobody can swap a component for a link to a place of their choosing.
#pragma once

#include <QString>

#include <sys/types.h>

namespace vela {

// Opens an existing folder that may be shared with other users (close-on-exec, for reading).
// Refused (-1) when the last component is a symlink or not a folder, when it belongs to another
// ordinary user, or when others may write to it without the sticky bit.
int OpenTrustedFolder(const QString& path);

// Opens (creating it with mode 0700 when missing) the folder `name` inside `parentFd` for this
// user alone: it must be a real folder owned by this user; write access for others is taken
// away. -1 when it is anything else.
int OpenOwnFolderAt(int parentFd, const QString& name);

// Opens the regular file `name` inside `dirFd` with `flags` (O_CREAT creates it with `mode`),
// never through a symlink and never blocking on a FIFO. The file must belong to this user and
// have no other hard link; permissions beyond `mode` are taken away. -1 otherwise.
int OpenOwnFileAt(int dirFd, const QString& name, int flags, mode_t mode);

}  // namespace vela
