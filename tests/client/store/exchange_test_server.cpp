// A small HTTP or HTTPS server on 127.0.0.1 for the SOAP port tests (QTcpServer + QSslSocket).
#include "exchange_test_server.h"

#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>

#include <future>
#include <stdexcept>

namespace vela::test {

namespace {

// Reads one POST request per connection and answers it through the handler.
class HttpServer : public QTcpServer {
public:
    HttpServer(SoapTestServer::Handler handler, std::optional<TestPki> tls, std::atomic<int>& requests)
        : handler_(std::move(handler)), requests_(requests) {
        if (tls) {
            config_ = QSslConfiguration::defaultConfiguration();
            config_->setLocalCertificate(QSslCertificate(tls->serverCertPem, QSsl::Pem));
            config_->setPrivateKey(QSslKey(tls->serverKeyPem, QSsl::Ec, QSsl::Pem));
            config_->setPeerVerifyMode(QSslSocket::VerifyNone);
        }
    }

protected:
    void incomingConnection(qintptr descriptor) override {
        QTcpSocket* socket = nullptr;
        if (config_) {
            auto* ssl = new QSslSocket(this);
            ssl->setSocketDescriptor(descriptor);
            ssl->setSslConfiguration(*config_);
            ssl->startServerEncryption();
            socket = ssl;
        } else {
            socket = new QTcpSocket(this);
            socket->setSocketDescriptor(descriptor);
        }
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            OnData(socket, *buffer);
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

private:
    void OnData(QTcpSocket* socket, QByteArray& buffer) {
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0) return;
        HttpExchange request;
        qsizetype contentLength = 0;
        for (const QByteArray& line : buffer.left(headerEnd).split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon < 0) continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-length") contentLength = value.toLongLong();
            if (name == "soapaction") request.soapAction = value;
        }
        if (buffer.size() < headerEnd + 4 + contentLength) return;
        request.body = buffer.mid(headerEnd + 4, contentLength);
        buffer.clear();
        ++requests_;
        int status = 200;
        const QByteArray reply = handler_(request, status);
        socket->write("HTTP/1.1 " + QByteArray::number(status) + (status == 200 ? " OK" : " Error") +
                      "\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
                      QByteArray::number(reply.size()) + "\r\nConnection: close\r\n\r\n" + reply);
        socket->disconnectFromHost();
    }

    SoapTestServer::Handler handler_;
    std::optional<QSslConfiguration> config_;
    std::atomic<int>& requests_;
};

}  // namespace

class SoapTestServer::Thread : public QThread {
public:
    Thread(Handler handler, std::optional<TestPki> tls, std::atomic<int>& requests)
        : handler_(std::move(handler)), tls_(std::move(tls)), requests_(requests) {}
    std::promise<int> listening;

protected:
    void run() override {
        HttpServer server(handler_, tls_, requests_);
        if (!server.listen(QHostAddress::LocalHost, 0)) {
            listening.set_value(0);
            return;
        }
        listening.set_value(server.serverPort());
        exec();
    }

private:
    Handler handler_;
    std::optional<TestPki> tls_;
    std::atomic<int>& requests_;
};

SoapTestServer::SoapTestServer(Handler handler, std::optional<TestPki> tls)
    : thread_(std::make_unique<Thread>(std::move(handler), std::move(tls), requests_)) {
    std::future<int> port = thread_->listening.get_future();
    thread_->start();
    port_ = port.get();
    if (port_ == 0) throw std::runtime_error("test server: cannot listen on 127.0.0.1");
}

SoapTestServer::~SoapTestServer() {
    thread_->quit();
    thread_->wait();
}

}  // namespace vela::test
