// TLS over one connected chat socket.
#include "client/chat/TlsSession.h"

#include <QFileInfo>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>

namespace vela::chat {
namespace {

QString LastSslError() {
    const unsigned long code = ERR_get_error();
    if (code == 0) return QStringLiteral("handshake failed");
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return QString::fromUtf8(text);
}

}  // namespace

TTlsSession::~TTlsSession() {
    // No close_notify: the stream has its own end, and writing to a peer that is gone would raise SIGPIPE.
    if (FSsl) SSL_free(FSsl);
    if (FContext) SSL_CTX_free(FContext);
}

bool TTlsSession::Handshake(int fd, const QByteArray& host, const QString& extraCAFile, QString* error) {
    auto fail = [error](const QString& reason) {
        *error = reason;
        return false;
    };
    ERR_clear_error();
    FContext = SSL_CTX_new(TLS_client_method());
    if (!FContext) return fail(LastSslError());
    SSL_CTX_set_min_proto_version(FContext, TLS1_2_VERSION);
    SSL_CTX_set_verify(FContext, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_default_verify_paths(FContext) != 1) return fail(LastSslError());
    if (!extraCAFile.isEmpty()) {
        const QByteArray path = QFileInfo(extraCAFile).absoluteFilePath().toLocal8Bit();
        if (SSL_CTX_load_verify_locations(FContext, path.constData(), nullptr) != 1)
            return fail(QStringLiteral("cannot read the CA file %1").arg(extraCAFile));
    }
    FSsl = SSL_new(FContext);
    if (!FSsl) return fail(LastSslError());
    SSL_set_tlsext_host_name(FSsl, host.constData());
    SSL_set_hostflags(FSsl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (SSL_set1_host(FSsl, host.constData()) != 1) return fail(LastSslError());
    SSL_set_fd(FSsl, fd);
    if (SSL_connect(FSsl) != 1) {
        const long verify = SSL_get_verify_result(FSsl);
        if (verify != X509_V_OK)
            return fail(
                QStringLiteral("certificate of %1 refused: %2")
                    .arg(QString::fromUtf8(host), QString::fromUtf8(X509_verify_cert_error_string(verify))));
        return fail(LastSslError());
    }
    return true;
}

ssize_t TTlsSession::Read(char* data, size_t length) {
    ERR_clear_error();
    const int n = SSL_read(FSsl, data, static_cast<int>(length));
    if (n > 0) return n;
    switch (SSL_get_error(FSsl, n)) {
        case SSL_ERROR_ZERO_RETURN:
            return 0;
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE:
            return -2;
        case SSL_ERROR_SYSCALL:
            if (errno == 0) return 0;  // the peer closed without a close_notify
            return -1;
        default:
            errno = EPROTO;
            return -1;
    }
}

ssize_t TTlsSession::Write(const char* data, size_t length) {
    ERR_clear_error();
    const int n = SSL_write(FSsl, data, static_cast<int>(length));
    if (n > 0) return n;
    switch (SSL_get_error(FSsl, n)) {
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE:
            return -2;
        case SSL_ERROR_SYSCALL:
            if (errno == 0) errno = EPIPE;
            return -1;
        default:
            errno = EPROTO;
            return -1;
    }
}

bool TTlsSession::Pending() const {
    return FSsl && SSL_pending(FSsl) > 0;
}

QString TTlsSession::Description() const {
    if (!FSsl) return {};
    return QString::fromUtf8(SSL_get_version(FSsl)) + QLatin1Char(' ') +
           QString::fromUtf8(SSL_CIPHER_get_name(SSL_get_current_cipher(FSsl)));
}

}  // namespace vela::chat
