// Where the programs keep their files: the user's local data folder and the machine-wide folder
// shared by all local users, plus the "full access for everyone" grant on shared folders.
#pragma once

#include <QString>

namespace vela {

// The user's local (non-roaming) application-data folder ($XDG_DATA_HOME, by default
// ~/.local/share), created if missing, always ending with "/".
QString GetLocalAppDataFolder();

// The machine-wide folder all local users may write to ($VELA_MACHINE_DIR, by default
// /var/tmp/DuZezirevuz/), created sticky and world-writable; ends with "/". Empty when it is not
// safe to use (a symlink, not a folder, or owned by another ordinary user).
QString MachineDataFolder();

// Creates the folder when missing and grants everyone full access to it the way a shared
// temporary folder does (mode 1777, so nobody can remove or replace another user's files).
// Returns false when the folder cannot be used safely: it is a symlink or not a folder, it belongs
// to another ordinary user, or it is writable by others without the sticky bit.
bool EnsureSharedFolder(const QString& path);

// The grant itself: mode 1777 on a folder this user owns, unless it already has it.
bool SetFullAccess(const QString& path);

// The user's runtime folder for lock files and sockets, ending with "/": $XDG_RUNTIME_DIR when it
// is a folder of this user that nobody else may write to (created 0700 when missing). Otherwise a
// folder under the user's own home, "~/.cache/KoBrevik/runtime-<host>", never one in a shared
// temporary folder, where another local user could have planted it. Every part below the home is
// created 0700 and must be a real folder of this user. Empty when no such folder can be had.
QString UserRuntimeFolder();

// Creates the folder (and its parents) for this user only (mode 0700 for every folder it creates).
bool EnsurePrivateFolder(const QString& path);

// The same, and a folder of this user that already exists with access for others (made by an
// earlier version, or by hand) is closed to them (mode 0700). False when it cannot be had closed:
// not a folder, or not this user's. A symlink is followed only to a folder of this user.
bool MakePrivateFolder(const QString& path);

// Adds a trailing "/" when missing.
QString WithTrailingSlash(const QString& path);

}  // namespace vela
