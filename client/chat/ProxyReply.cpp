// HTTP proxy exchanges of the chat socket.
#include "client/chat/ProxyReply.h"

#include "client/chat/SocketUtils.h"

#include <QList>

namespace vela::chat {
namespace {

bool EndsWithBlankLine(const QByteArray& buf) {
    return buf.endsWith("\r\n\r\n");
}

// A 2xx status code: three digits, the first a "2".
bool IsSuccessStatus(const QByteArray& status) {
    if (status.size() < 3) return false;
    for (int i = 0; i < 3; ++i)
        if (status[i] < '0' || status[i] > '9') return false;
    return status[0] == '2' && (status.size() == 3 || status[3] == ' ');
}

}  // namespace

QByteArray BuildTunnelRequest(const QByteArray& destHost, uint16_t destPort, bool auth, const QString& user,
                              const QString& password) {
    QByteArray host = destHost;
    host.replace('\r', QByteArray()).replace('\n', QByteArray());
    QByteArray request = "CONNECT " + host + ":" + QByteArray::number(destPort) + " HTTP/1.0\r\n";
    request += "User-Agent: Mozilla/4.08 [en] (WinNT; U ;Nav)\r\n";
    if (auth)
        request += "Proxy-Authorization: Basic " + EncodeBase64((user + ":" + password).toUtf8()) + "\r\n";
    request += "\r\n";
    return request;
}

void TTunnelReply::Reset() {
    FBuf.clear();
    Rest.clear();
    ErrorMsg.clear();
    FDone = false;
}

TProxyVerdict TTunnelReply::Feed(const QByteArray& bytes) {
    if (FDone) return ErrorMsg.isEmpty() ? TProxyVerdict::Ready : TProxyVerdict::Failed;
    for (int i = 0; i < bytes.size(); ++i) {
        if (FBuf.size() >= BufSize) {
            FDone = true;
            ErrorMsg = QString::fromUtf8(kHttpOverflow);
            return TProxyVerdict::Failed;
        }
        FBuf.append(bytes[i]);
        if (!EndsWithBlankLine(FBuf)) continue;
        FDone = true;
        const QByteArray status = GetHTTPStatus(FBuf);
        if (!IsSuccessStatus(status)) {
            ErrorMsg = QString::fromUtf8(kHttpBadStatus) + QString::fromLatin1(status);
            return TProxyVerdict::Failed;
        }
        Rest = bytes.mid(i + 1);
        return TProxyVerdict::Ready;
    }
    return TProxyVerdict::Incomplete;
}

void TResponseBody::Reset() {
    FBuf.clear();
    Body.clear();
    ErrorMsg.clear();
    FLen = 0;
    FHaveLen = false;
    FDone = false;
}

TProxyVerdict TResponseBody::Feed(const QByteArray& bytes) {
    if (FDone) return ErrorMsg.isEmpty() ? TProxyVerdict::Ready : TProxyVerdict::Failed;
    auto fail = [this](const QString& message) {
        FDone = true;
        ErrorMsg = message;
        return TProxyVerdict::Failed;
    };
    auto ready = [this] {
        FDone = true;
        Body = FBuf;
        return TProxyVerdict::Ready;
    };
    if (FHaveLen && FLen == 0) return ready();
    for (char c : bytes) {
        if (FBuf.size() >= BufSize) return fail(QString::fromUtf8(kHttpOverflow));
        FBuf.append(c);
        if (FHaveLen) {
            if (static_cast<uint32_t>(FBuf.size()) == FLen) return ready();
            continue;
        }
        if (!EndsWithBlankLine(FBuf)) continue;
        const QByteArray status = GetHTTPStatus(FBuf);
        if (status != "200 OK") return fail(QString::fromUtf8(kHttpBadStatus) + QString::fromLatin1(status));
        FLen = 0;
        for (const QByteArray& line : FBuf.split('\n').mid(1)) {
            if (line.startsWith("Content-Length: ")) {
                FLen = line.mid(16).trimmed().toUInt();
                break;
            }
        }
        if (static_cast<uint64_t>(FLen) + static_cast<uint64_t>(FBuf.size()) > 65535)
            return fail(QString::fromUtf8(kHttpOverflow));
        FHaveLen = true;
        FBuf.clear();
        if (FLen == 0) return ready();
    }
    return TProxyVerdict::Incomplete;
}

}  // namespace vela::chat
