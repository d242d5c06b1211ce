// The TLS session against an in-process OpenSSL server: the server's certificate must chain to the trusted
// CA file, and a CA file that changes between connections is read again (the client keeps its contexts).
#include "TestCertificate.h"
#include "client/chat/TlsSession.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <openssl/ssl.h>

#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

#include <thread>

using namespace vela::chat;
using namespace vela::chat::test;

namespace {

// One handshake of the client session against a server presenting the given identity; the error when it
// fails, empty on success.
QString Connect(const TestCertificate& server, const QString& caFile) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return QStringLiteral("no socketpair");
    std::thread peer([&server, fd = fds[1]] {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(ctx, server.cert.get());
        SSL_CTX_use_PrivateKey(ctx, server.key.get());
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        SSL_accept(ssl);  // fails when the client refuses the certificate
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        ::close(fd);
    });
    QString error;
    {
        TTlsSession session;
        if (session.Handshake(fds[0], "localhost", caFile, &error)) error.clear();
    }
    ::close(fds[0]);
    peer.join();
    return error;
}

}  // namespace

TEST(TlsSession, TrustsTheCaFileAsItIsAtEachConnection) {
    ::signal(SIGPIPE, SIG_IGN);  // an end that has given up is written to; the socket worker blocks it too
    const TestCertificate first, second;
    QTemporaryDir dir;
    const QString caFile = dir.filePath("ca.pem");

    first.WriteTo(caFile);
    EXPECT_EQ(Connect(first, caFile), QString());
    EXPECT_TRUE(Connect(second, caFile).startsWith("certificate of localhost refused"));

    // The same file now names the other certificate: the first is no longer trusted.
    second.WriteTo(caFile);
    EXPECT_EQ(Connect(second, caFile), QString());
    EXPECT_TRUE(Connect(first, caFile).startsWith("certificate of localhost refused"));

    EXPECT_TRUE(Connect(first, dir.filePath("missing.pem")).startsWith("cannot read the CA file"));
}
