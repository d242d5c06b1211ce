// Product mutexes: named, process-lifetime presence flags shared by the client and the installer.
// Session-local names are lock files in the user's runtime folder. "Global\" names are seen by
// every local user: each holder binds a socket of its own in the abstract Unix socket namespace.
// A name is present while some process holds it; a crashed holder's hold ends with the process.
#pragma once

#include <QString>
#include <QStringList>

namespace vela {

// Single-instance guard within the user's session.
inline constexpr char kClientSessionMutex[] = "{81FBDEC4-BDB8-48A2-9BB2-5B5FE348AF62}";
// Machine-wide presence of a running client; the installer tests it.
inline constexpr char kClientGlobalMutex[] = "Global\\{34CCBEB9-BCCC-42F4-8570-01DA2308AD91}";
// Marker that the session start has been reached.
inline constexpr char kSessionStartedMutex[] = "{D81680FE-A456-4BF8-A990-F2A57308C154}";

// True when the name is held by a process (this one included) or cannot be opened for lack of
// rights. Keeps nothing open.
bool CheckProductMutex(const QString& name);
// Takes the name for this process. False when it already exists elsewhere, or (with checkAccess)
// when it cannot be opened for lack of rights. True at once when this process already holds it.
bool CreateProductMutex(const QString& name, bool checkAccess = true);
// Takes a name only root can hold: an exclusive lock on a file of mode 0600 in a folder of root's
// that nobody else may write to (/run/KoBrevik; "<$VELA_MACHINE_DIR>-root" when that is set). No
// other local user can open the file, so none can hold the name and stop root's program with it.
// False for any other user, and when another process holds it already. Listed as "Root\<name>".
bool CreateRootProductMutex(const QString& name);
// Joins the name whether or not another process holds it; false only when it cannot be opened.
bool OpenProductMutex(const QString& name);
// Releases every name this process holds, the last taken first.
void DestroyAllProductMutex();

// The names this process holds (SLMutex), in the order they were taken.
QStringList HeldProductMutexes();
// The lock file standing for a session-local name; empty for a "Global\" name.
QString ProductMutexFile(const QString& name);
// The abstract socket name (without its leading NUL) that a process creating a "Global\" name
// binds; processes joining it bind this followed by "/" and their process id. Empty for
// session-local names. A machine folder named by $VELA_MACHINE_DIR (tests use it to stand for a
// machine of their own) keeps a separate set of machine-wide names.
QByteArray ProductMutexToken(const QString& name);

}  // namespace vela
