// The TLS session against an in-process OpenSSL server: the server's certificate must chain to the trusted
// CA file, a CA file that changes between connections is read again (the client keeps its contexts), and
// a record without data from the server never holds up what the client sends.
#include "ChatTestSupport.h"
#include "LoopbackServer.h"
#include "TestCertificate.h"
#include "client/chat/CustomSocket.h"
#include "client/chat/TlsSession.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <openssl/ssl.h>

#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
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

TEST(TlsSession, ASessionTicketAfterTheHandshakeDoesNotHoldUpSending) {
    ::signal(SIGPIPE, SIG_IGN);
    using namespace std::chrono_literals;
    const TestCertificate& identity = TestCertificate::Shared();
    LoopbackServer server;
    std::atomic<bool> ticketSent{false};
    std::thread peer([&] {
        const int fd = server.Accept();
        if (fd < 0) return;
        const timeval timeout{20, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
        SSL_CTX_set_num_tickets(ctx, 0);  // the ticket comes later, on its own
        SSL_CTX_use_certificate(ctx, identity.cert.get());
        SSL_CTX_use_PrivateKey(ctx, identity.key.get());
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            // A record without application data, then nothing until the client has spoken.
            SSL_new_session_ticket(ssl);
            SSL_do_handshake(ssl);
            ticketSent = true;
            char buf[256];
            const int n = SSL_read(ssl, buf, sizeof buf);
            if (n > 0) SSL_write(ssl, buf, n);
        }
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        ::close(fd);
    });
    auto socket = std::make_shared<TEventSocket>();
    socket->FHost = "127.0.0.1";
    socket->FPort = static_cast<uint16_t>(server.Port());
    socket->FProxyReady = true;
    bool ready = false;
    QByteArray echoed;
    socket->FOnConnect = [&](TEventSocket* s) { s->StartTls("localhost", identity.caFile); };
    socket->FOnTlsReady = [&](TEventSocket*) { ready = true; };
    socket->FOnReceive = [&](TEventSocket*, const QByteArray& data, int) { echoed += data; };
    socket->Connect();
    ASSERT_TRUE(WaitUntil([&] { return ready && ticketSent; }, 20s));
    RunEvents(300ms);  // time for the worker to take the ticket in (nothing to await: it raises no event)
    socket->SendStr("<presence/>");
    EXPECT_TRUE(WaitUntil([&] { return echoed == "<presence/>"; }, 10s)) << echoed.toStdString();
    socket->Discard();
    socket->WaitForWorker();
    peer.join();
}
