// HttpServer: the service's listening socket, plain or TLS (Qt's QSslSocket in server mode); reads
// requests within the size limits and answers them in order, keeping the connection open between
// them as HTTP/1.1 does (so a client pays for one TLS handshake, not one per request).
#pragma once

#include "tools/devservice/HttpPipeline.h"

#include <QSslConfiguration>
#include <QTcpServer>

#include <functional>
#include <optional>

namespace vela::devservice {

class HttpServer : public QTcpServer {
public:
    using Handler = HttpPipeline::Handler;
    using Rejecter = HttpPipeline::Rejecter;
    using LogSink = HttpPipeline::LogSink;

    // tls: the certificate and key to serve with; none for plain HTTP.
    HttpServer(Handler handler, Rejecter rejecter, LogSink log, std::optional<QSslConfiguration> tls,
               HttpLimits limits, QObject* parent = nullptr);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void OnData(QTcpSocket* socket, HttpPipeline& pipeline);
    void CloseAfterDrain(QTcpSocket* socket);

    Handler FHandler;
    Rejecter FRejecter;
    LogSink FLog;
    std::optional<QSslConfiguration> FTls;
    HttpLimits FLimits;
};

}  // namespace vela::devservice
