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
    auto pipeline = std::make_shared<HttpPipeline>(FHandler, FRejecter, FLog, FLimits);
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, pipeline, idle] {
        idle->start(kIdleTimeoutMs);
        OnData(socket, *pipeline);
    });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

void HttpServer::OnData(QTcpSocket* socket, HttpPipeline& pipeline) {
    for (const HttpPipeline::Reply& reply : pipeline.Feed(socket->readAll())) {
        socket->write(reply.bytes);
        if (reply.after == HttpPipeline::After::Close)
            socket->disconnectFromHost();  // closes once the reply is written
        else if (reply.after == HttpPipeline::After::DrainThenClose)
            CloseAfterDrain(socket);
        // KeepOpen: the idle time-out closes a connection the client leaves unused
    }
}

void HttpServer::CloseAfterDrain(QTcpSocket* socket) {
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
