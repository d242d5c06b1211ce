// The XMPP client against a scripted server that runs STARTTLS with OpenSSL and then reads the client's
// SCRAM messages: which mechanism and GS2 header the client picks for what the server offers and
// announces, and whether the channel-binding data in the final message is what the server's own end of the
// TLS connection computes for that type.
#include "ChatTestSupport.h"
#include "LoopbackServer.h"
#include "ScriptedStream.h"
#include "TestCertificate.h"
#include "client/chat/JabberPackets.h"
#include "client/chat/XmppClient.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace vela::chat;
using namespace vela::chat::test;
using namespace std::chrono_literals;

namespace {

const QByteArray kHeader = ServerStreamHeader("cb1");

TestCertificate& Certificate() {
    return TestCertificate::Shared();
}

// One row of what the server offers and what it saw of the client.
struct ServerScript {
    int tlsVersion = TLS1_3_VERSION;  // the highest version the server speaks
    QByteArray mechanisms;            // <mechanism/> elements after TLS
    QByteArray announcement;          // a <sasl-channel-binding/> element, or nothing
};

struct ServerView {
    QByteArray mechanism;   // of the auth element
    QByteArray gs2Header;   // of the client's first message
    QByteArray channel;     // the c= attribute of the final message, decoded
    QByteArray expected;    // the GS2 header plus the server's own binding data for the header's type
    QByteArray tlsVersion;  // as the server's end saw it
    bool finished = false;  // the script ran to the client's final message
};

QByteArray ServerBindingData(SSL* ssl, const QByteArray& type) {
    if (type == "tls-unique") {
        QByteArray out(EVP_MAX_MD_SIZE, Qt::Uninitialized);
        out.resize(static_cast<qsizetype>(SSL_get_peer_finished(ssl, out.data(), out.size())));
        return out;
    }
    if (type == "tls-exporter") {
        QByteArray out(32, Qt::Uninitialized);
        static constexpr char label[] = "EXPORTER-Channel-Binding";
        SSL_export_keying_material(ssl, reinterpret_cast<unsigned char*>(out.data()), out.size(), label,
                                   sizeof label - 1, nullptr, 0, 1);
        return out;
    }
    if (type == "tls-server-end-point") {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        X509_digest(Certificate().cert.get(), EVP_sha384(), digest, &len);
        return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(len));
    }
    return {};
}

QByteArray SslReadUntil(SSL* ssl, const QByteArray& marker) {
    QByteArray got;
    char buf[4096];
    while (!got.contains(marker)) {
        const int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, n);
    }
    return got;
}

void SslWrite(SSL* ssl, const QByteArray& data) {
    SSL_write(ssl, data.constData(), static_cast<int>(data.size()));
}

// Plays STARTTLS and the server's side of SCRAM up to the client's final message, then refuses.
void RunServer(int fd, const ServerScript& script, ServerView* view) {
    const timeval timeout{10, 0};  // no read waits for ever if the client does not follow
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    LoopbackServer::ReadUntil(fd, "version='1.0'>");
    LoopbackServer::Write(fd, kHeader +
                                  "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>"
                                  "<mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" +
                                  script.mechanisms + "</mechanisms></stream:features>");
    if (!LoopbackServer::ReadUntil(fd, "<starttls").contains("<starttls")) return;
    LoopbackServer::Write(fd, "<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");

    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
    SSL_CTX_set_max_proto_version(ctx.get(), script.tlsVersion);
    SSL_CTX_use_certificate(ctx.get(), Certificate().cert.get());
    SSL_CTX_use_PrivateKey(ctx.get(), Certificate().key.get());
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
    SSL_set_fd(ssl.get(), fd);
    if (SSL_accept(ssl.get()) != 1) return;
    view->tlsVersion = SSL_get_version(ssl.get());

    SslReadUntil(ssl.get(), "version='1.0'>");
    SslWrite(ssl.get(), kHeader + "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" +
                            script.mechanisms + "</mechanisms>" + script.announcement + "</stream:features>");
    const QByteArray auth = SslReadUntil(ssl.get(), "</auth>");
    view->mechanism = Between(auth, "mechanism='", "'");
    const QByteArray clientFirst = QByteArray::fromBase64(Between(auth, "'>", "</auth>"));
    const qsizetype bare = clientFirst.indexOf("n=");
    if (bare < 0) return;
    view->gs2Header = clientFirst.left(bare);
    const QByteArray cnonce = Between(clientFirst + ",", ",r=", ",");
    SslWrite(ssl.get(),
             "<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" +
                 QByteArray("r=" + cnonce + "srv,s=" + QByteArray("salt").toBase64() + ",i=4096").toBase64() +
                 "</challenge>");
    const QByteArray response = SslReadUntil(ssl.get(), "</response>");
    const QByteArray clientFinal = QByteArray::fromBase64(Between(response, "sasl'>", "</response>"));
    view->channel = QByteArray::fromBase64(Between(clientFinal, "c=", ","));
    view->expected = view->gs2Header;
    if (view->gs2Header.startsWith("p="))
        view->expected += ServerBindingData(ssl.get(), view->gs2Header.mid(2, view->gs2Header.size() - 4));
    view->finished = true;
    SslWrite(ssl.get(), "<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><not-authorized/></failure>");
}

const QByteArray kPlus256 = "<mechanism>SCRAM-SHA-256-PLUS</mechanism><mechanism>SCRAM-SHA-256</mechanism>";

QByteArray Announce(std::initializer_list<const char*> types) {
    QByteArray out = "<sasl-channel-binding xmlns='urn:xmpp:sasl-cb:0'>";
    for (const char* type : types)
        out += QByteArray("<channel-binding type='") + type + "'/>";
    return out + "</sasl-channel-binding>";
}

}  // namespace

TEST(ChannelBinding, TheClientBindsAsTheServerOffersAndItsDataMatchesTheServersEnd) {
    struct Row {
        const char* name;
        ServerScript script;
        QByteArray mechanism, gs2Header, tlsVersion;
    };
    const Row rows[] = {
        {"TLS 1.3, nothing announced: the default type",
         {TLS1_3_VERSION, kPlus256, {}},
         "SCRAM-SHA-256-PLUS",
         "p=tls-unique,,",
         "TLSv1.3"},
        {"TLS 1.3, exporter announced",
         {TLS1_3_VERSION, kPlus256, Announce({"tls-server-end-point", "tls-exporter"})},
         "SCRAM-SHA-256-PLUS",
         "p=tls-exporter,,",
         "TLSv1.3"},
        {"TLS 1.3, end point only",
         {TLS1_3_VERSION, kPlus256, Announce({"tls-server-end-point"})},
         "SCRAM-SHA-256-PLUS",
         "p=tls-server-end-point,,",
         "TLSv1.3"},
        {"TLS 1.2, nothing announced",
         {TLS1_2_VERSION, kPlus256, {}},
         "SCRAM-SHA-256-PLUS",
         "p=tls-unique,,",
         "TLSv1.2"},
        {"TLS 1.2 with the extended master secret, exporter announced",
         {TLS1_2_VERSION, kPlus256, Announce({"tls-exporter", "tls-unique"})},
         "SCRAM-SHA-256-PLUS",
         "p=tls-exporter,,",
         "TLSv1.2"},
        {"bound SHA-1 before unbound SHA-256",
         {TLS1_3_VERSION, "<mechanism>SCRAM-SHA-1-PLUS</mechanism><mechanism>SCRAM-SHA-256</mechanism>", {}},
         "SCRAM-SHA-1-PLUS",
         "p=tls-unique,,",
         "TLSv1.3"},
        {"no bound mechanism offered: y tells the server",
         {TLS1_3_VERSION, "<mechanism>SCRAM-SHA-256</mechanism>", {}},
         "SCRAM-SHA-256",
         "y,,",
         "TLSv1.3"},
        {"only unknown types announced: unbound with n",
         {TLS1_3_VERSION, kPlus256, Announce({"tls-made-up"})},
         "SCRAM-SHA-256",
         "n,,",
         "TLSv1.3"},
    };
    EnsureApp();
    for (const Row& r : rows) {
        LoopbackServer server;
        ServerView view;
        std::atomic<bool> done{false};
        std::thread thread([&] {
            const int fd = server.Accept();
            if (fd >= 0) {
                RunServer(fd, r.script, &view);
                ::close(fd);
            }
            done = true;
        });
        TWrenJabberClient client;
        client.FHost = "127.0.0.1";
        client.FPort = static_cast<uint16_t>(server.Port());
        client.FJIDNode = "alice";
        client.FJIDDomain = "localhost";
        client.FJIDPassword = "pw";
        client.FExtraCAFile = Certificate().caFile;
        QString error;
        client.FOnConnect = [](TWrenJabberClient* c) { c->StartLogged(); };
        client.FOnError = [&error](TWrenJabberClient*, TErrorType, const QString& m) {
            if (error.isEmpty()) error = m;
        };
        client.Connect();
        EXPECT_TRUE(WaitUntil([&] { return done.load(); }, 30s)) << r.name;
        client.Disconnect();
        client.WaitForSockets();
        thread.join();

        ASSERT_TRUE(view.finished) << r.name << ": " << error.toStdString();
        EXPECT_EQ(view.tlsVersion.toStdString(), r.tlsVersion.toStdString()) << r.name;
        EXPECT_EQ(view.mechanism.toStdString(), r.mechanism.toStdString()) << r.name;
        EXPECT_EQ(view.gs2Header.toStdString(), r.gs2Header.toStdString()) << r.name;
        EXPECT_EQ(view.channel.toHex().toStdString(), view.expected.toHex().toStdString()) << r.name;
        if (r.gs2Header.startsWith("p=")) {
            EXPECT_GT(view.channel.size(), r.gs2Header.size() + 11) << r.name;
        }
    }
}
