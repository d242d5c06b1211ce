// HttpServer: connections, TLS handshakes, idle time-outs; no exception leaves a slot.
#include "tools/devservice/HttpServer.h"

#include <QPointer>
#include <QSslSocket>
#include <QTimer>

#include <memory>

namespace vela::devservice {

namespace {
constexpr int kIdleTimeoutMs = 30000;
constexpr int kLingerQuietMs = 300;  // no more bytes for this long: the client has stopped sending
constexpr int kLingerMaxMs = 5000;
constexpr int kMaxRequestsPerConnection = 1000;  // then the connection is closed after its answer
}  // namespace

HttpServer::HttpServer(Handler handler, Rejecter rejecter, LogSink log, std::optional<QSslConfiguration> tls,
                       HttpLimits limits, QObject* parent)
    : QTcpServer(parent),
      FHandler(std::move(handler)),
      FRejecter(std::move(rejecter)),
      FLog(std::move(log)),
      FTls(std::move(tls)),
      FLimits(limits) {}

void HttpServer::incomingConnection(qintptr descriptor) {
    QTcpSocket* socket = nullptr;
    if (FTls) {
        auto* ssl = new QSslSocket(this);
        if (!ssl->setSocketDescriptor(descriptor)) {
            delete ssl;
            return;
        }
        ssl->setSslConfiguration(*FTls);
        connect(ssl, &QSslSocket::sslErrors, ssl, [this, ssl](const QList<QSslError>& errors) {
            FLog(QStringLiteral("TLS error: %1")
                     .arg(errors.isEmpty() ? QString() : errors.front().errorString()));
            ssl->abort();
        });
        connect(ssl, &QSslSocket::errorOccurred, ssl, [ssl](QAbstractSocket::SocketError) {
            if (!ssl->isEncrypted()) ssl->abort();  // failed handshake: nothing to answer
        });
        ssl->startServerEncryption();
        socket = ssl;
    } else {
        socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
    }
    auto* idle = new QTimer(socket);
    idle->setSingleShot(true);
    idle->start(kIdleTimeoutMs);
    connect(idle, &QTimer::timeout, socket, [socket] { socket->abort(); });
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer, idle] {
        idle->start(kIdleTimeoutMs);
        buffer->append(socket->readAll());
        OnData(socket, *buffer);
    });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

void HttpServer::OnData(QTcpSocket* socket, QByteArray& buffer) {
    // Requests are answered one after another; bytes after a whole request are the next one.
    while (!buffer.isEmpty()) {
        if (socket->property("answered").toBool()) {
            buffer.clear();
            return;
        }
        HttpResponse response;
        bool refused = false;  // a refused request's body may not have been read to its end
        bool keepAlive = false;
        qsizetype consumed = buffer.size();
        try {
            const HttpParseResult parsed = ParseHttpRequest(buffer, FLimits);
            if (parsed.state == HttpParseState::Incomplete) {
                if (parsed.expectsContinue && !socket->property("continued").toBool()) {
                    socket->setProperty("continued", true);
                    socket->write("HTTP/1.1 100 Continue\r\n\r\n");
                }
                return;
            }
            if (parsed.state == HttpParseState::Malformed) {
                response = FRejecter(parsed.errorStatus, parsed.errorText);
                refused = true;
            } else {
                consumed = parsed.consumed;
                const int served = socket->property("served").toInt() + 1;
                socket->setProperty("served", served);
                keepAlive = WantsKeepAlive(parsed.request) && served < kMaxRequestsPerConnection;
                response = FHandler(parsed.request);
            }
        } catch (const std::exception& e) {
            FLog(QStringLiteral("internal error: %1").arg(QString::fromUtf8(e.what())));
            response = HttpResponse{};
            response.status = 500;
            response.contentType = "text/plain; charset=utf-8";
            response.body = "Internal server error\n";
        }
        if (keepAlive) {
            buffer.remove(0, consumed);
            socket->setProperty("continued", false);
        } else {
            buffer.clear();
            buffer.squeeze();
        }
        Answer(socket, response, keepAlive, refused);
    }
}

void HttpServer::Answer(QTcpSocket* socket, const HttpResponse& response, bool keepAlive,
                        bool bodyLeftUnread) {
    socket->write(SerializeHttpResponse(response, keepAlive));
    if (keepAlive) return;  // the idle time-out closes a connection the client leaves unused
    socket->setProperty("answered", true);
    if (!bodyLeftUnread) {
        socket->disconnectFromHost();  // closes once the reply is written
        return;
    }
    // A refused request may still be sending its body. Closing now would reset the connection under
    // the client before it reads the answer, so the rest is read and dropped until the client stops
    // sending for a moment (or a few seconds pass), and only then is the connection closed.
    auto* quiet = new QTimer(socket);
    quiet->setSingleShot(true);
    quiet->start(kLingerQuietMs);
    QTimer::singleShot(kLingerMaxMs, socket, [socket] { socket->disconnectFromHost(); });
    connect(quiet, &QTimer::timeout, socket, [socket] { socket->disconnectFromHost(); });
    connect(socket, &QTcpSocket::readyRead, quiet, [quiet] { quiet->start(kLingerQuietMs); });
}

}  // namespace vela::devservice
