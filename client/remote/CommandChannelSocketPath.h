// Where the command channel's Unix-domain socket lives: "<prefix><session id>" in the user's
// runtime folder ($XDG_RUNTIME_DIR, or a private folder under the home when it is unset), and the
// credential check both ends make on each other.
#pragma once

#include <QString>

#include <sys/types.h>

#include <optional>

namespace vela::remote {

inline const QString kClientPipePrefix = QStringLiteral("Vela_Client");      // the client's server
inline const QString kOperatorPipePrefix = QStringLiteral("Vela_Operator");  // the generic default
constexpr int kUnknownSessionId = 9999;

// The login session's id: XDG_SESSION_ID when it is a number, else the kernel's audit session
// id, else 9999.
int PipeSessionId();

// The user's runtime folder (UserRuntimeFolder) without a trailing slash. Throws
// std::runtime_error when this user has no private one.
QString RuntimeFolder();

// "<runtime folder>/<prefix><session id>".
QString PipeSocketPath(const QString& prefix);

// The effective uid of the process at the other end of a connected Unix socket.
std::optional<uid_t> PeerUid(int fd);

}  // namespace vela::remote
