// Runtime folder, session id and peer credentials of the command channel.
#include "client/remote/CommandChannelSocketPath.h"

#include <QFile>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "common/LocalFolders.h"

namespace vela::remote {
namespace {

std::optional<int> ParseId(const QByteArray& text) {
    bool ok = false;
    const qlonglong id = text.trimmed().toLongLong(&ok);
    if (!ok || id < 0 || id >= 0xFFFFFFFFLL) return std::nullopt;  // 4294967295: no audit session
    return int(id);
}

}  // namespace

int PipeSessionId() {
    if (auto id = ParseId(qgetenv("XDG_SESSION_ID"))) return *id;
    QFile audit(QStringLiteral("/proc/self/sessionid"));
    if (audit.open(QIODevice::ReadOnly))
        if (auto id = ParseId(audit.readAll())) return *id;
    return kUnknownSessionId;
}

QString RuntimeFolder() {
    QString folder = UserRuntimeFolder();
    if (folder.isEmpty())
        throw std::runtime_error(
            "no private runtime folder of this user ($XDG_RUNTIME_DIR or under the home)");
    folder.chop(1);  // without its trailing slash
    return folder;
}

QString PipeSocketPath(const QString& prefix) {
    return RuntimeFolder() + u'/' + prefix + QString::number(PipeSessionId());
}

std::optional<uid_t> PeerUid(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
    return cred.uid;
}

}  // namespace vela::remote
