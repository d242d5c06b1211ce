// TLS over one connected chat socket, run by the socket's worker thread only: the client handshake with the
// server's certificate checked against the system's trust store (plus an optional extra CA file) and its
// name, then reading and writing through the session. OpenSSL does the work.
#pragma once

#include "client/chat/ChannelBinding.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace vela::chat {

class TTlsSession {
public:
    TTlsSession() = default;
    ~TTlsSession();
    TTlsSession(const TTlsSession&) = delete;
    TTlsSession& operator=(const TTlsSession&) = delete;

    // Runs the handshake on a connected, blocking descriptor. The certificate must chain to a trusted
    // CA and name the host. False with a reason otherwise.
    bool Handshake(int fd, const QByteArray& host, const QString& extraCAFile, QString* error);

    // As recv and send: bytes moved, 0 on an orderly close, -1 with errno set on failure, -2 when
    // nothing came of it and the caller should wait again.
    ssize_t Read(char* data, size_t length);
    ssize_t Write(const char* data, size_t length);
    // Decrypted bytes are waiting inside the session (the descriptor may not show readable).
    bool Pending() const;
    // The protocol version and cipher, for the log ("TLSv1.3 TLS_AES_256_GCM_SHA384").
    QString Description() const;
    // The channel-binding data of the established connection, best type first: tls-exporter (TLS 1.3, or
    // TLS 1.2 with the extended master secret), tls-unique, tls-server-end-point (where the certificate's
    // signature names one hash). Fixed once the handshake is over.
    TChannelBindings ChannelBindings() const;

private:
    SSL_CTX* FContext = nullptr;
    SSL* FSsl = nullptr;
};

}  // namespace vela::chat
