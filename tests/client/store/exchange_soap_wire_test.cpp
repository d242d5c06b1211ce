// The SOAP port over the wire: a real HTTP(S) server on loopback with a certificate made for the run.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QStringEncoder>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "client/store/SoapConnector.h"
#include "client/store/SoapEnvelope.h"
#include "common/BaseLog.h"
#include "exchange_test_fixture.h"
#include "exchange_test_pki.h"
#include "exchange_test_server.h"
#include "support/PeerProcess.h"

using namespace vela::store;
using vela::test::HttpExchange;
using vela::test::SoapTestServer;

namespace {

// The test server's Qt thread needs an application object.
class QtApplication : public testing::Environment {
public:
    // QCoreApplication requires argc and argv to stay valid for its lifetime, so both are members
    // that outlive app_; argv_ ends with a null pointer.
    void SetUp() override { app_ = std::make_unique<QCoreApplication>(argc_, argv_); }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    // A writable array, because argv entries are char*, not const char*.
    char name_[16] = "exchange_test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> app_;
};
// Registered during static initialization. googletest owns the environment and runs SetUp before
// the first test and TearDown after the last.
const auto* const kQtApplication = testing::AddGlobalTestEnvironment(new QtApplication);

// Echoes the request packet back inside a reply, after checking the SOAP action.
QByteArray EchoHandler(const HttpExchange& request, int& status) {
    // The SOAPAction header must be the constant inside double quotes. Anything else gets a Client
    // fault with status 500, so a connector that sends the wrong action fails every echo test.
    if (request.soapAction != QByteArray("\"") + soap::kSoapAction + "\"") {
        status = 500;
        return soap::BuildSoapFault("SOAP-ENV:Client",
                                    "wrong SOAPAction " + QString::fromLatin1(request.soapAction));
    }
    const soap::OrmCall call = soap::ParseOrmRequestCall(request.body);
    // The reply's value is "echo:" plus the request packet, so each test can see its own packet
    // came back whole.
    return soap::BuildOrmRequestReply(true, "echo:" + call.request);
}

// Each test gets a fresh CA whose certificate names only localhost, with the CA's PEM written to a
// scratch directory. Tests opt into trusting it by passing caFile_.
class ExchangeSoapWire : public testing::Test {
protected:
    void SetUp() override {
        pki_ = vela::test::MakeTestPki("Vela Test CA", {"localhost"});
        caFile_ = QString::fromStdString((scratch_.path() / "ca.pem").string());
        QFile f(caFile_);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(pki_.caCertPem);
    }

    // The scheme defaults to https, so plain HTTP calls must ask for it explicitly.
    static QString Url(const char* host, int port, const char* scheme = "https") {
        return QString("%1://%2:%3/soap/IORMExchange").arg(scheme, host).arg(port);
    }

    // Runs one call that must fail with TSoapTransportError and returns its message. A call that
    // succeeds records a failure and returns an empty string, so the callers' find checks fail as
    // well.
    static std::string CallFails(const QString& url, const QString& caFile) {
        THTTPSoapConnector port(url, {caFile, 5000, 10000});
        QString response;
        try {
            port.ORM_Request("<request/>", response);
        } catch (const TSoapTransportError& e) {
            return e.what();
        }
        ADD_FAILURE() << "the call did not fail";
        return {};
    }

    vela::test::ScratchDir scratch_{"exchange_soap_wire"};
    vela::test::TestPki pki_;
    QString caFile_;
};

}  // namespace

TEST_F(ExchangeSoapWire, HttpsCallSucceedsWithTheExtraCA) {
    SoapTestServer server(EchoHandler, pki_);
    THTTPSoapConnector port(Url("localhost", server.port()), {caFile_, 5000, 10000});
    QString response;
    const QString packet = "<request command=\"query\">ёж & <x/></request>";
    EXPECT_TRUE(port.ORM_Request(packet, response));
    EXPECT_EQ(response, "echo:" + packet);
    // The server saw exactly one request, so the call was not retried.
    EXPECT_EQ(server.requests(), 1);
}

// Connections closed while idle (after a sign-in) are opened again, with the extra CA, by the next call;
// closing connections that never opened one is harmless.
TEST_F(ExchangeSoapWire, ConnectionsClosedWhileIdleServeTheNextCall) {
    // CloseIdle is called before any connection exists and again after each call. Each of the
    // three calls must still reach the server and trust the extra CA.
    SoapTestServer server(EchoHandler, pki_);
    auto connections = std::make_shared<TSoapConnections>();
    connections->CloseIdle();
    THTTPSoapConnector port(Url("localhost", server.port()), {caFile_, 5000, 10000}, connections);
    QString response;
    for (const QString packet : {"<first/>", "<second/>", "<third/>"}) {
        EXPECT_TRUE(port.ORM_Request(packet, response));
        EXPECT_EQ(response, "echo:" + packet);
        connections->CloseIdle();
    }
    EXPECT_EQ(server.requests(), 3);
}

TEST_F(ExchangeSoapWire, PlainHttpCallSucceeds) {
    // nullopt starts the server without TLS, so the URL uses http and no CA file is needed.
    SoapTestServer server(EchoHandler, std::nullopt);
    THTTPSoapConnector port(Url("127.0.0.1", server.port(), "http"), {});
    QString response;
    port.ORM_Request("<r/>", response);
    EXPECT_EQ(response, "echo:<r/>");
}

TEST_F(ExchangeSoapWire, ExtraCAFileComesFromTheEnvironmentWhenNotSet) {
    qputenv(kSoapCAFileEnv, caFile_.toLocal8Bit());
    // An empty argument falls back to the environment variable, and a non-empty one wins over it.
    // Once the variable is unset, empty stays empty.
    EXPECT_EQ(ResolveExtraCAFile(""), caFile_);
    EXPECT_EQ(ResolveExtraCAFile("/x.pem"), "/x.pem");
    qunsetenv(kSoapCAFileEnv);
    EXPECT_EQ(ResolveExtraCAFile(""), "");
    // A connector given an empty URL uses the default URL.
    EXPECT_EQ(THTTPSoapConnector("", {}).URL(), kDefaultSoapURL);
}

TEST_F(ExchangeSoapWire, UnknownCAIsRefused) {
    SoapTestServer server(EchoHandler, pki_);
    // With no extra CA the test CA is not trusted, and the message the user sees is in Russian.
    const std::string message = CallFails(Url("localhost", server.port()), "");
    EXPECT_NE(message.find("Сертификат сервера"), std::string::npos) << message;
    // Another CA given as the extra one is not enough either.
    const auto other = vela::test::MakeTestPki("Other CA", {"localhost"});
    const QString otherFile = QString::fromStdString((scratch_.path() / "other.pem").string());
    QFile f(otherFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(other.caCertPem);
    f.close();
    EXPECT_NE(CallFails(Url("localhost", server.port()), otherFile).find("Сертификат сервера"),
              std::string::npos);
    // No request reached the handler: both refusals happened before any HTTP exchange.
    EXPECT_EQ(server.requests(), 0);
}

TEST_F(ExchangeSoapWire, WrongHostNameIsRefused) {
    SoapTestServer server(EchoHandler, pki_);
    const std::string message = CallFails(Url("127.0.0.1", server.port()), caFile_);
    EXPECT_NE(message.find("127.0.0.1"), std::string::npos) << message;
    EXPECT_EQ(server.requests(), 0);
}

TEST_F(ExchangeSoapWire, UnreachablePortFails) {
    // A port taken for a call that no one answers, so the connection is refused.
    const int port = vela::test::FreeTcpPort();
    const std::string message = CallFails(Url("127.0.0.1", port, "http"), "");
    EXPECT_NE(message.find("Нет связи с сервером 127.0.0.1:" + std::to_string(port)), std::string::npos)
        << message;
}

// The user reads what went wrong and what to do in his language; the library's words go to the log.
TEST_F(ExchangeSoapWire, FailedConnectionsSayWhatToDoAndLogTheLibrarysText) {
    // The log directory is set through the environment before StartLog. The log is stopped before
    // its files are read.
    const auto logs = scratch_.path() / "logs";
    std::filesystem::create_directories(logs);
    ::setenv("VELA_LOG_DIR", logs.c_str(), 1);
    vela::StartLog();
    SoapTestServer server(EchoHandler, pki_);
    const int closed = vela::test::FreeTcpPort();
    const std::string refused = CallFails(Url("127.0.0.1", closed, "http"), "");
    const std::string untrusted = CallFails(Url("localhost", server.port()), "");
    vela::StopLog();

    // The whole message is compared, so any change to the user-facing text fails here.
    EXPECT_EQ(refused, "Нет связи с сервером 127.0.0.1:" + std::to_string(closed) +
                           ". Проверьте подключение к интернету и адрес сервера в настройках программы, "
                           "затем повторите попытку.");
    // rfind with position 0 is a prefix test: the text must begin with the certificate message for
    // this host and port.
    EXPECT_EQ(untrusted.rfind(
                  "Сертификат сервера localhost:" + std::to_string(server.port()) + " не прошёл проверку", 0),
              0u)
        << untrusted;
    // No trace of the library's own wording may reach the user; "onnect" catches both "connect"
    // and "Connect".
    for (const std::string& text : {refused, untrusted}) {
        EXPECT_EQ(text.find("curl"), std::string::npos) << text;
        EXPECT_EQ(text.find("SSL"), std::string::npos) << text;
        EXPECT_EQ(text.find("onnect"), std::string::npos) << text;
    }
    std::string log;
    // Every regular file under the directory is read, so the test does not depend on the log
    // file's name.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(logs)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path());
        log += std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The library's own error texts must appear in the log even though the user never sees them.
    EXPECT_NE(log.find("Couldn't connect to server"), std::string::npos) << log;
    EXPECT_NE(log.find("SSL certificate problem"), std::string::npos) << log;
}

TEST_F(ExchangeSoapWire, MissingCAFileFails) {
    // A CA file that does not exist fails the call with a message naming CAFile.
    EXPECT_NE(CallFails(Url("localhost", 1), caFile_ + ".missing").find("CAFile"), std::string::npos);
}

TEST_F(ExchangeSoapWire, SoapFaultGivesItsText) {
    SoapTestServer server(
        [](const HttpExchange&, int& status) {
            status = 500;
            return soap::BuildSoapFault("SOAP-ENV:Server", "Сервис недоступен");
        },
        pki_);
    // The whole error message is the fault string, with nothing added around it.
    EXPECT_EQ(CallFails(Url("localhost", server.port()), caFile_), "Сервис недоступен");
    // A fault text of megabytes is quoted, not repeated whole.
    const QString huge(3'000'000, QChar('f'));
    SoapTestServer flood(
        [&](const HttpExchange&, int& status) {
            status = 500;
            return soap::BuildSoapFault("SOAP-ENV:Server", huge);
        },
        pki_);
    const std::string failure = CallFails(Url("localhost", flood.port()), caFile_);
    // The message is cut below 2100 bytes but still begins with the fault text itself.
    EXPECT_LT(failure.size(), 2100u);
    EXPECT_EQ(failure.substr(0, 100), std::string(100, 'f'));
}

TEST_F(ExchangeSoapWire, NonSoapHttpErrorGivesTheStatus) {
    SoapTestServer server(
        [](const HttpExchange&, int& status) {
            // A non-SOAP error page with status 404; the message must report that status.
            status = 404;
            return QByteArray("<html>not here</html>");
        },
        std::nullopt);
    EXPECT_NE(CallFails(Url("127.0.0.1", server.port(), "http"), "").find("ошибкой HTTP 404"),
              std::string::npos);
}

// A listening TCP socket on 127.0.0.1 at a port the system picks; the port, or 0 when it failed.
int ListenOnLoopback(int& fd, int backlog) {
    // addr is zeroed, so the port is 0 and bind lets the system choose one; getsockname then reads
    // the chosen port back into addr.
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // size is passed in to bind and getsockname, and getsockname writes the actual length back.
    socklen_t size = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), size) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0)
        return 0;
    // sin_port is in network byte order, hence ntohs.
    return ntohs(addr.sin_port);
}

// Answers one connection with a reply whose length only the end of the connection tells, as a
// server streaming its answer does.
class CloseDelimitedServer {
public:
    // With a backlog of 1 it serves a single connection. If listening fails, port_ stays 0 and no
    // thread starts.
    explicit CloseDelimitedServer(QByteArray body) {
        if ((port_ = ListenOnLoopback(listen_, 1)) == 0) return;
        // body is moved into the thread, which owns it while the server answers.
        thread_ = std::thread([this, body = std::move(body)] {
            const int fd = ::accept(listen_, nullptr, nullptr);
            if (fd < 0) return;
            // The whole request first: closing on unread bytes would reset the connection.
            QByteArray request;
            char chunk[65536];
            qsizetype headerEnd = -1;
            qsizetype expected = -1;
            // Reads until the full request has arrived. expected is the header end plus 4 plus
            // Content-Length: a header ending at 100 with Content-Length 50 gives 154. With no
            // Content-Length the body counts as 0.
            while (expected < 0 || request.size() < expected) {
                const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
                // A closed connection or a read error ends the loop early, and the reply is then
                // sent anyway.
                if (got <= 0) break;
                request.append(chunk, got);
                if (headerEnd < 0 && (headerEnd = request.indexOf("\r\n\r\n")) >= 0) {
                    // The search runs on a lower-cased copy, so the header matches in any case. 15
                    // is the length of "content-length:".
                    const qsizetype at = request.toLower().indexOf("content-length:");
                    const qsizetype lineEnd = request.indexOf("\r\n", at);
                    expected = headerEnd + 4 +
                               (at < 0 ? 0 : request.mid(at + 15, lineEnd - at - 15).trimmed().toLongLong());
                }
            }
            // No Content-Length and Connection: close: the client can find the end of the body
            // only when the connection ends.
            const QByteArray reply =
                "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\n\r\n" + body;
            // send may write part of the reply, so the loop resumes from done. MSG_NOSIGNAL turns
            // a write to a closed peer into an error instead of SIGPIPE.
            for (qsizetype done = 0; done < reply.size();) {
                const ssize_t n =
                    ::send(fd, reply.constData() + done, size_t(reply.size() - done), MSG_NOSIGNAL);
                if (n <= 0) break;
                done += n;
            }
            ::shutdown(fd, SHUT_WR);
            while (::recv(fd, chunk, sizeof chunk, 0) > 0) {
            }
            ::close(fd);
        });
    }
    // The thread is joined before the listening socket is closed, because the thread may still be
    // inside accept on it.
    ~CloseDelimitedServer() {
        if (thread_.joinable()) thread_.join();
        ::close(listen_);
    }
    int port() const { return port_; }

private:
    int listen_ = -1;
    int port_ = 0;
    std::thread thread_;
};

TEST_F(ExchangeSoapWire, ReplyLongerThanTheLimitFailsWithAClearError) {
    // 2 MiB of 'x', twice the 1048576-byte limit that the message must quote.
    const QString big(2 * 1024 * 1024, QChar('x'));
    SoapTestServer server([&](const HttpExchange&, int&) { return soap::BuildOrmRequestReply(true, big); },
                          std::nullopt);
    const QString url = Url("127.0.0.1", server.port(), "http");
    TSoapConnectorSettings settings;
    settings.MaxReplyBytes = 1024 * 1024;
    THTTPSoapConnector limited(url, settings);
    QString response;
    try {
        limited.ORM_Request("<r/>", response);
        ADD_FAILURE() << "a reply beyond the limit was accepted";
    } catch (const TSoapTransportError& e) {
        EXPECT_NE(std::string(e.what()).find("длиннее допустимых 1048576 байт"), std::string::npos)
            << e.what();
    }
    // After the failure the caller's response is still empty; no partial reply is written into it.
    EXPECT_TRUE(response.isEmpty());
    // The default limit is far above real answers.
    THTTPSoapConnector usual(url, {});
    // The default limit is kDefaultMaxSoapReplyBytes, and the 2 MiB reply below must fit under it.
    EXPECT_EQ(usual.GetSettings().MaxReplyBytes, kDefaultMaxSoapReplyBytes);
    usual.ORM_Request("<r/>", response);
    EXPECT_EQ(response, big);

    // Without a declared length the limit holds while the body arrives.
    CloseDelimitedServer streaming(soap::BuildOrmRequestReply(true, big));
    THTTPSoapConnector limitedStream(Url("127.0.0.1", streaming.port(), "http"), settings);
    try {
        limitedStream.ORM_Request("<r/>", response);
        ADD_FAILURE() << "a streamed reply beyond the limit was accepted";
    } catch (const TSoapTransportError& e) {
        EXPECT_NE(std::string(e.what()).find("длиннее допустимых 1048576 байт"), std::string::npos)
            << e.what();
    }
}

// Accepts connections and never answers: a data service that hangs.
class SilentServer {
public:
    // Backlog 8. Every accepted socket is kept open and never read or written, so a client waits
    // for an answer that never comes.
    SilentServer() {
        if ((port_ = ListenOnLoopback(listen_, 8)) == 0) return;
        thread_ = std::thread([this] {
            for (;;) {
                const int fd = ::accept(listen_, nullptr, nullptr);
                if (fd < 0) return;  // shut down
                std::lock_guard guard(lock_);
                held_.push_back(fd);
            }
        });
    }
    ~SilentServer() {
        ::shutdown(listen_, SHUT_RDWR);
        // The listening socket is shut down first so that the blocked accept fails and the thread
        // leaves its loop. Without that, join would wait forever.
        if (thread_.joinable()) thread_.join();
        ::close(listen_);
        for (int fd : held_)
            ::close(fd);
    }
    int port() const { return port_; }
    // Locked, because the accept thread appends to held_ while the test reads its size.
    size_t accepted() {
        std::lock_guard guard(lock_);
        return held_.size();
    }

private:
    int listen_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex lock_;
    std::vector<int> held_;
};

TEST_F(ExchangeSoapWire, AServerThatNeverAnswersFailsAfterTheStallTimeWithAClearMessage) {
    SilentServer silent;
    TSoapConnectorSettings settings;
    // The stall time is cut to one second for the test; the checks that follow pin the defaults at
    // 10000 and 30000 ms.
    settings.StallTimeoutMs = 1000;
    EXPECT_EQ(TSoapConnectorSettings{}.ConnectTimeoutMs, 10000);
    EXPECT_EQ(TSoapConnectorSettings{}.StallTimeoutMs, 30000);
    THTTPSoapConnector port(Url("127.0.0.1", silent.port(), "http"), settings);
    QString response;
    try {
        port.ORM_Request("<r/>", response);
        ADD_FAILURE() << "a server that never answers gave a reply";
    } catch (const TSoapTransportError& e) {
        // Prefix test: the message must begin with the "not answering" text for this address and
        // port.
        EXPECT_EQ(std::string(e.what()).rfind(
                      "Сервер 127.0.0.1:" + std::to_string(silent.port()) + " не отвечает.", 0),
                  0u)
            << e.what();
    }
    // Exactly one connection was accepted, so the stalled call did not open another.
    EXPECT_EQ(silent.accepted(), 1u);
}

// On the application's thread a call waits without holding up events: a command served meanwhile
// makes a call of its own over the same connections, and the program's end cancels the waiting one.
TEST_F(ExchangeSoapWire, WhileACallWaitsEventsRunAndTheProgramsEndCancelsIt) {
    SilentServer silent;
    SoapTestServer echo(EchoHandler, std::nullopt);
    auto connections = std::make_shared<TSoapConnections>();
    QString served;
    std::string nestedFailure;
    QTimer watch;
    // The timer fires on the event loop every 10 ms while the outer call waits, so it can fire
    // only if that call keeps processing events.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // Until the silent server has accepted, the outer call is not yet waiting, and the tick
        // does nothing.
        if (silent.accepted() == 0) return;  // the call has not reached the server yet
        watch.stop();
        try {
            THTTPSoapConnector nested(Url("127.0.0.1", echo.port(), "http"), {}, connections);
            nested.ORM_Request("<inner/>", served);
        } catch (const std::exception& e) {
            nestedFailure = e.what();
        }
        // The ending flag is set only after the nested call returns, so the nested call is not
        // cancelled with the outer one.
        SetExchangeEnding(true);  // what the exit path does
    });
    watch.start(10);
    THTTPSoapConnector port(Url("127.0.0.1", silent.port(), "http"), {}, connections);
    QString response;
    std::string failure;
    try {
        port.ORM_Request("<r/>", response);
    } catch (const TSoapTransportError& e) {
        failure = e.what();
    }
    // The flag is reset, or every later call in this process would be cancelled too.
    SetExchangeEnding(false);
    EXPECT_EQ(served, "echo:<inner/>") << nestedFailure;
    EXPECT_NE(failure.find("отменён: программа завершает работу"), std::string::npos) << failure;
    // The connections serve the next call as before.
    THTTPSoapConnector again(Url("127.0.0.1", echo.port(), "http"), {}, connections);
    again.ORM_Request("<again/>", response);
    EXPECT_EQ(response, "echo:<again/>");
}

// ---- the exchange component over the wire

namespace {

// Exchange tests over real HTTPS: a fresh CA for localhost, written to a file and passed to the
// exchange through SetSoapSettings.
class ExchangeOverTheWire : public exchangetest::ExchangeFixture {
protected:
    void SetUp() override {
        ExchangeFixture::SetUp();
        exchange_->AssignClientHandler(nullptr);
        pki_ = vela::test::MakeTestPki("Vela Test CA", {"localhost"});
        caFile_ = QString::fromStdString((scratch_.path() / "ca.pem").string());
        QFile f(caFile_);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(pki_.caCertPem);
        f.close();
        exchange_->SetSoapSettings({caFile_, 5000, 10000});
    }

    // A server that answers each request packet through reply.
    std::unique_ptr<SoapTestServer> StartServer(std::function<QString(const TORMRequest&)> reply) {
        // Each HTTP body is parsed as a call, and its request packet is loaded into a TORMRequest.
        // The packet reply returns is sent back with result true.
        return std::make_unique<SoapTestServer>(
            [reply](const HttpExchange& http, int&) {
                TORMRequest request;
                request.LoadFromXML(soap::ParseOrmRequestCall(http.body).request);
                return soap::BuildOrmRequestReply(true, reply(request));
            },
            pki_);
    }

    static QString Url(int port) { return QString("https://localhost:%1/soap/IORMExchange").arg(port); }

    vela::test::ScratchDir scratch_{"exchange_wire_client"};
    vela::test::TestPki pki_;
    QString caFile_;
};

}  // namespace

TEST_F(ExchangeOverTheWire, SignInAndQuerySucceedWithTheCA) {
    std::vector<QString> commands;
    // The callback runs on the test server's thread while the test reads commands, so appends are
    // guarded.
    std::mutex lock;
    auto server = StartServer([&](const TORMRequest& r) {
        {
            std::lock_guard<std::mutex> g(lock);
            commands.push_back(r.GetCommand() + ":" + r.AuthorizationInfo().GetLogin());
        }
        exchangetest::ResponseBuilder b;
        if (r.GetCommand() == "query") {
            b.AddRow(b.Section("Informations"), {{"ID", exchangetest::Id(1)}, {"Subject", "Новость & <b>"}});
        }
        return b.Text();
    });
    exchange_->SetServerURL(Url(server->port()));
    exchange_->Login();
    exchange_->Query("Informations", "get", "");
    // Login sends authorization and Query sends query, in that order, and both carry the same
    // login.
    EXPECT_EQ(commands, (std::vector<QString>{"authorization:ivanov", "query:ivanov"}));
    // The row the server sent was stored: a fresh Informations object opened afterwards sees one
    // row, with '&' and '<' intact.
    auto news = std::dynamic_pointer_cast<IInformations>(ORMManager().NewObject(kIID_IInformations));
    news->Open();
    ASSERT_EQ(news->Count(), 1);
    EXPECT_EQ(news->GetSubject(), QString::fromUtf8("Новость & <b>"));
}

TEST_F(ExchangeOverTheWire, ServerDemandingAnUpdateRaisesItsCode) {
    // A reply with code -50 and a message surfaces from Login as an ORMException carrying both.
    auto server = StartServer(
        [](const TORMRequest&) { return exchangetest::ResponseBuilder(-50, "Требуется обновление").Text(); });
    exchange_->SetServerURL(Url(server->port()));
    try {
        exchange_->Login();
        FAIL();
    } catch (const ORMException& e) {
        EXPECT_EQ(e.ErrCode(), -50);
        EXPECT_EQ(e.Message(), QString::fromUtf8("Требуется обновление"));
    }
}

TEST_F(ExchangeOverTheWire, TransportFailuresRaiseCode1000WithTheMessage) {
    auto server = StartServer([](const TORMRequest&) { return exchangetest::ResponseBuilder().Text(); });
    struct Case {
        QString url;
        QString caFile;
        const char* fragment;
    };
    const int closedPort = vela::test::FreeTcpPort();
    // Unknown CA, wrong host name and a refused port; each must become code 1000 with the
    // transport's message.
    const std::vector<Case> cases = {
        {Url(server->port()), "", "Сертификат сервера"},  // unknown CA
        {QString("https://127.0.0.1:%1/soap/IORMExchange").arg(server->port()), caFile_,
         "127.0.0.1"},  // host
        {QString("http://127.0.0.1:%1/soap/IORMExchange").arg(closedPort), "",
         "Нет связи с сервером"},  // nobody listens
    };
    for (const Case& c : cases) {
        exchange_->SetServerURL(c.url);
        // Settings are replaced on every pass, so each case uses only its own CA file.
        exchange_->SetSoapSettings({c.caFile, 5000, 10000});
        try {
            exchange_->Login();
            ADD_FAILURE() << c.url.toStdString();
        } catch (const ORMException& e) {
            EXPECT_EQ(e.ErrCode(), 1000);
            EXPECT_TRUE(e.Message().contains(c.fragment)) << e.Message().toStdString();
        }
    }
    // None of the three cases reached the handler.
    EXPECT_EQ(server->requests(), 0);
}

TEST_F(ExchangeOverTheWire, ReplyLimitIsTakenFromTheSettings) {
    auto server = StartServer([](const TORMRequest&) {
        exchangetest::ResponseBuilder b;
        // The 300000-character subject makes the reply exceed the 100000-byte limit given in the
        // settings.
        b.AddRow(b.Section("Informations"), {{"ID", exchangetest::Id(1)}, {"Subject", QString(300000, 'n')}});
        return b.Text();
    });
    exchange_->SetServerURL(Url(server->port()));
    exchange_->SetSoapSettings({caFile_, 5000, 10000, 100000});
    try {
        exchange_->Login();
        FAIL();
    } catch (const ORMException& e) {
        EXPECT_EQ(e.ErrCode(), 1000);
        EXPECT_TRUE(e.Message().contains("длиннее допустимых 100000 байт")) << e.Message().toStdString();
    }
}

TEST_F(ExchangeOverTheWire, SoapFaultRaisesCode1000WithItsText) {
    SoapTestServer server(
        [](const HttpExchange&, int& status) {
            status = 500;
            return soap::BuildSoapFault("SOAP-ENV:Server", "Access violation at address 0");
        },
        pki_);
    exchange_->SetServerURL(Url(server.port()));
    try {
        exchange_->Query("", "vela_ping", "");
        FAIL();
    } catch (const ORMException& e) {
        // A SOAP fault also maps to code 1000, and the message is the fault string exactly as
        // sent.
        EXPECT_EQ(e.ErrCode(), 1000);
        EXPECT_EQ(e.Message(), "Access violation at address 0");
    }
}

// A reply in the encoding its declaration names shows its Cyrillic; a byte that encoding does not
// have fails the call, saying where it is.
TEST_F(ExchangeOverTheWire, RepliesInTheirDeclaredEncodingShowTheirCyrillic) {
    exchangetest::ResponseBuilder b;
    b.AddRow(b.Section("Informations"), {{"ID", exchangetest::Id(1)}, {"Subject", "Новость: ёж & <ы>"}});
    // The reply is built in UTF-8 and then re-encoded whole. Only its declaration is rewritten, so
    // the bytes and the declared encoding always agree.
    const QByteArray utf8 = soap::BuildOrmRequestReply(true, b.Text());
    for (const char* encoding : {"windows-1251", "koi8-r"}) {
        QStringEncoder encoder(encoding);
        // An encoder that is not valid means the platform lacks the encoding, and the case cannot
        // run.
        ASSERT_TRUE(encoder.isValid()) << encoding;
        QByteArray encoded = encoder(QString::fromUtf8(utf8));
        // Without the UTF-8 declaration the replace would do nothing, and the reply would claim
        // UTF-8 over bytes that are not UTF-8.
        ASSERT_TRUE(encoded.contains("encoding=\"UTF-8\""));
        encoded.replace("encoding=\"UTF-8\"", "encoding=\"" + QByteArray(encoding) + "\"");
        SoapTestServer server([&](const HttpExchange&, int&) { return encoded; }, pki_);
        exchange_->SetServerURL(Url(server.port()));
        exchange_->Query("Informations", "get", "");
        auto news = std::dynamic_pointer_cast<IInformations>(ORMManager().NewObject(kIID_IInformations));
        news->Open();
        ASSERT_EQ(news->Count(), 1) << encoding;
        EXPECT_EQ(news->GetSubject(), QString::fromUtf8("Новость: ёж & <ы>")) << encoding;
    }
    QByteArray broken = QStringEncoder("windows-1251")(QString::fromUtf8(utf8));
    broken.replace("encoding=\"UTF-8\"", "encoding=\"windows-1251\"");
    const qsizetype at = broken.indexOf("&lt;/response&gt;");
    // The byte goes just before the escaped closing tag, inside the Response value. at is its
    // offset in the whole reply, which the message must quote.
    broken.insert(at, '\x98');
    SoapTestServer server([&](const HttpExchange&, int&) { return broken; }, pki_);
    exchange_->SetServerURL(Url(server.port()));
    try {
        exchange_->Query("Informations", "get", "");
        ADD_FAILURE() << "read";
    } catch (const ORMException& e) {
        EXPECT_EQ(e.ErrCode(), 1000);
        EXPECT_TRUE(e.Message().contains(QString("not valid in windows-1251 at byte %1").arg(at)))
            << e.Message().toStdString();
    }
}

// A packet the document reader would take but the packet reader would not (here one declaring
// another encoding inside the SOAP string) fails the call: its sections are never read later.
TEST_F(ExchangeOverTheWire, APacketThePacketReaderRefusesFailsTheCall) {
    auto server = StartServer([](const TORMRequest&) {
        return QString(
            "<?xml version=\"1.0\" encoding=\"windows-1251\"?><response><resultinfo><code>0</code>"
            "<description>OK</description></resultinfo><references name=\"Users\"><row>"
            "<field name=\"ID\" $=\"\">1</field></row></references></response>");
    });
    exchange_->SetServerURL(Url(server->port()));
    try {
        // Either QueryWithResponse or reading the sections must throw with code 1000. Reaching
        // ADD_FAILURE means the packet was taken.
        const auto response = exchange_->QueryWithResponse("Users", "get", "");
        (void)response->DataSections("references");
        ADD_FAILURE() << "read";
    } catch (const ORMException& e) {
        EXPECT_EQ(e.ErrCode(), 1000);
        EXPECT_TRUE(e.Message().contains("a name was expected")) << e.Message().toStdString();
    }
}
