// CommandChannelClient: connect, read through a socket notifier, write whole packets.
#include "client/remote/CommandChannelClient.h"

#include "client/remote/CommandChannelSocketPath.h"

#include <QFile>
#include <QSocketNotifier>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vela::remote {

TnpClientUnit::TnpClientUnit(QObject* parent) : TnpBaseUnit(parent) {}

TnpClientUnit::~TnpClientUnit() {
    Disconnect();
}

// Any earlier connection is closed first, so a failed call leaves the unit disconnected with
// FError saying why.
bool TnpClientUnit::Connect(const QString& path) {
    Disconnect();
    FServerMissing = false;
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un addr{};
    // sun_path must hold the name plus a terminating zero, so a name exactly its size is refused,
    // as is an empty one.
    if (name.isEmpty() || size_t(name.size()) >= sizeof addr.sun_path) {
        FError = QStringLiteral("слишком длинный путь канала: ") + path;
        return false;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        const int error = errno;
        // ENOENT (no socket file) and ECONNREFUSED (a file nobody listens on) both mean no server.
        // Other errors, such as a permission error, leave ServerMissing false.
        FServerMissing = error == ENOENT || error == ECONNREFUSED;
        FError = path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
        if (fd >= 0) ::close(fd);
        return false;
    }
    // A socket of another user could be an impostor collecting our commands.
    const std::optional<uid_t> uid = PeerUid(fd);
    if (!uid || *uid != ::geteuid()) {
        FError = path + QStringLiteral(": канал принадлежит другому пользователю");
        ::close(fd);
        return false;
    }
    FFd = fd;
    // The notifier is a child of this object, and Disconnect deletes it before the descriptor is
    // closed.
    FNotifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    QObject::connect(FNotifier, &QSocketNotifier::activated, this, [this] { OnReadable(); });
    return true;
}

void TnpClientUnit::Disconnect() {
    if (FFd < 0) return;
    delete FNotifier;
    FNotifier = nullptr;
    ::close(FFd);
    FFd = -1;
    AbandonWaits();  // nothing can answer over a closed connection
}

void TnpClientUnit::OnReadable() {
    char buffer[64 * 1024];
    // Reads until the socket is empty (EAGAIN). A zero return means the peer closed; that, or any
    // other error, ends the connection.
    for (;;) {
        const ssize_t n = ::recv(FFd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            if (ReceiveData(buffer, n) == TFrameReader::TResult::frBadLength) {
                FError = QStringLiteral("неверная длина пакета");
                Disconnect();
                return;
            }
            // ReceiveData runs the OnData handler synchronously, and the handler may have called
            // Disconnect, which leaves FFd at -1.
            if (FFd < 0) return;  // a handler disconnected
            continue;
        }
        if (n < 0 && (errno == EINTR)) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        FError = QStringLiteral("канал закрыт");
        Disconnect();
        return;
    }
}

int TnpClientUnit::SendBuffer(const char* buffer, int64_t size) {
    if (FFd < 0) return sdCannotSend;
    int64_t done = 0;
    while (done < size) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of SIGPIPE. Partial writes
        // are resumed until all size bytes are out, and a zero return counts as an error.
        const ssize_t n = ::send(FFd, buffer + done, size_t(size - done), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return sdSendError;
        done += n;
    }
    return sdOk;
}

}  // namespace vela::remote
