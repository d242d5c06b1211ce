// Runtime folder, session id and peer credentials of the command channel.
#include "client/remote/npSocketPath.h"

#include <QFile>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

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
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) return QString::fromLocal8Bit(runtime);

    QByteArray tmp = qgetenv("TMPDIR");
    if (tmp.isEmpty()) tmp = "/tmp";
    const QByteArray folder = tmp + "/vela-runtime-" + QByteArray::number(uint(geteuid()));
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot create " + folder.toStdString() + ": " + std::strerror(errno));
    struct stat st {};
    // lstat: a symlink planted by someone else must not redirect us.
    if (::lstat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        throw std::runtime_error(folder.toStdString() + " is not a folder of this user");
    if ((st.st_mode & 077) != 0 && ::chmod(folder.constData(), 0700) != 0)
        throw std::runtime_error("cannot make " + folder.toStdString() + " private");
    return QString::fromLocal8Bit(folder);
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
