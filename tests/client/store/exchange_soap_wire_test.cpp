// The SOAP port over the wire: a real HTTP(S) server on loopback with a certificate made for the run.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "client/store/SoapConnector.h"
#include "client/store/SoapEnvelope.h"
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
    void SetUp() override { app_ = std::make_unique<QCoreApplication>(argc_, argv_); }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[16] = "exchange_test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> app_;
};
const auto* const kQtApplication = testing::AddGlobalTestEnvironment(new QtApplication);

// Echoes the request packet back inside a reply, after checking the SOAP action.
QByteArray EchoHandler(const HttpExchange& request, int& status) {
    if (request.soapAction != QByteArray("\"") + soap::kSoapAction + "\"") {
        status = 500;
        return soap::BuildSoapFault("SOAP-ENV:Client",
                                    "wrong SOAPAction " + QString::fromLatin1(request.soapAction));
    }
    const soap::OrmCall call = soap::ParseOrmRequestCall(request.body);
    return soap::BuildOrmRequestReply(true, "echo:" + call.request);
}

class ExchangeSoapWire : public testing::Test {
protected:
    void SetUp() override {
        pki_ = vela::test::MakeTestPki("Vela Test CA", {"localhost"});
        caFile_ = QString::fromStdString((scratch_.path() / "ca.pem").string());
        QFile f(caFile_);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(pki_.caCertPem);
    }

    static QString Url(const char* host, int port, const char* scheme = "https") {
        return QString("%1://%2:%3/soap/IORMExchange").arg(scheme, host).arg(port);
    }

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
    EXPECT_EQ(server.requests(), 1);
}

TEST_F(ExchangeSoapWire, PlainHttpCallSucceeds) {
    SoapTestServer server(EchoHandler, std::nullopt);
    THTTPSoapConnector port(Url("127.0.0.1", server.port(), "http"), {});
    QString response;
    port.ORM_Request("<r/>", response);
    EXPECT_EQ(response, "echo:<r/>");
}

TEST_F(ExchangeSoapWire, ExtraCAFileComesFromTheEnvironmentWhenNotSet) {
    qputenv(kSoapCAFileEnv, caFile_.toLocal8Bit());
    EXPECT_EQ(ResolveExtraCAFile(""), caFile_);
    EXPECT_EQ(ResolveExtraCAFile("/x.pem"), "/x.pem");
    qunsetenv(kSoapCAFileEnv);
    EXPECT_EQ(ResolveExtraCAFile(""), "");
    EXPECT_EQ(THTTPSoapConnector("", {}).URL(), kDefaultSoapURL);
}

TEST_F(ExchangeSoapWire, UnknownCAIsRefused) {
    SoapTestServer server(EchoHandler, pki_);
    const std::string message = CallFails(Url("localhost", server.port()), "");
    EXPECT_NE(message.find("certificate"), std::string::npos) << message;
    // Another CA given as the extra one is not enough either.
    const auto other = vela::test::MakeTestPki("Other CA", {"localhost"});
    const QString otherFile = QString::fromStdString((scratch_.path() / "other.pem").string());
    QFile f(otherFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(other.caCertPem);
    f.close();
    EXPECT_NE(CallFails(Url("localhost", server.port()), otherFile).find("certificate"), std::string::npos);
    EXPECT_EQ(server.requests(), 0);
}

TEST_F(ExchangeSoapWire, WrongHostNameIsRefused) {
    SoapTestServer server(EchoHandler, pki_);
    const std::string message = CallFails(Url("127.0.0.1", server.port()), caFile_);
    EXPECT_NE(message.find("127.0.0.1"), std::string::npos) << message;
    EXPECT_EQ(server.requests(), 0);
}

TEST_F(ExchangeSoapWire, UnreachablePortFails) {
    const int port = vela::test::FreeTcpPort();
    const std::string message = CallFails(Url("127.0.0.1", port, "http"), "");
    EXPECT_NE(message.find("onnect"), std::string::npos) << message;
}

TEST_F(ExchangeSoapWire, MissingCAFileFails) {
    EXPECT_NE(CallFails(Url("localhost", 1), caFile_ + ".missing").find("CA file"), std::string::npos);
}

TEST_F(ExchangeSoapWire, SoapFaultGivesItsText) {
    SoapTestServer server(
        [](const HttpExchange&, int& status) {
            status = 500;
            return soap::BuildSoapFault("SOAP-ENV:Server", "Сервис недоступен");
        },
        pki_);
    EXPECT_EQ(CallFails(Url("localhost", server.port()), caFile_), "Сервис недоступен");
}

TEST_F(ExchangeSoapWire, NonSoapHttpErrorGivesTheStatus) {
    SoapTestServer server(
        [](const HttpExchange&, int& status) {
            status = 404;
            return QByteArray("<html>not here</html>");
        },
        std::nullopt);
    EXPECT_EQ(CallFails(Url("127.0.0.1", server.port(), "http"), ""), "HTTP error 404");
}

// Answers one connection with a reply whose length only the end of the connection tells, as a
// server streaming its answer does.
class CloseDelimitedServer {
public:
    explicit CloseDelimitedServer(QByteArray body) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof addr;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), size) != 0 || ::listen(listen_, 1) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &size) != 0)
            return;
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this, body = std::move(body)] {
            const int fd = ::accept(listen_, nullptr, nullptr);
            if (fd < 0) return;
            // The whole request first: closing on unread bytes would reset the connection.
            QByteArray request;
            char chunk[65536];
            qsizetype headerEnd = -1;
            qsizetype expected = -1;
            while (expected < 0 || request.size() < expected) {
                const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
                if (got <= 0) break;
                request.append(chunk, got);
                if (headerEnd < 0 && (headerEnd = request.indexOf("\r\n\r\n")) >= 0) {
                    const qsizetype at = request.toLower().indexOf("content-length:");
                    const qsizetype lineEnd = request.indexOf("\r\n", at);
                    expected = headerEnd + 4 +
                               (at < 0 ? 0 : request.mid(at + 15, lineEnd - at - 15).trimmed().toLongLong());
                }
            }
            const QByteArray reply =
                "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\n\r\n" + body;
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
        EXPECT_NE(std::string(e.what()).find("longer than the limit of 1048576 bytes"), std::string::npos)
            << e.what();
    }
    EXPECT_TRUE(response.isEmpty());
    // The default limit is far above real answers.
    THTTPSoapConnector usual(url, {});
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
        EXPECT_NE(std::string(e.what()).find("longer than the limit of 1048576 bytes"), std::string::npos)
            << e.what();
    }
}

// ---- the exchange component over the wire

namespace {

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
    EXPECT_EQ(commands, (std::vector<QString>{"authorization:ivanov", "query:ivanov"}));
    auto news = std::dynamic_pointer_cast<IInformations>(ORMManager().NewObject(kIID_IInformations));
    news->Open();
    ASSERT_EQ(news->Count(), 1);
    EXPECT_EQ(news->GetSubject(), QString::fromUtf8("Новость & <b>"));
}

TEST_F(ExchangeOverTheWire, ServerDemandingAnUpdateRaisesItsCode) {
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
    const std::vector<Case> cases = {
        {Url(server->port()), "", "certificate"},  // unknown CA
        {QString("https://127.0.0.1:%1/soap/IORMExchange").arg(server->port()), caFile_,
         "127.0.0.1"},                                                                     // host
        {QString("http://127.0.0.1:%1/soap/IORMExchange").arg(closedPort), "", "onnect"},  // nobody listens
    };
    for (const Case& c : cases) {
        exchange_->SetServerURL(c.url);
        exchange_->SetSoapSettings({c.caFile, 5000, 10000});
        try {
            exchange_->Login();
            ADD_FAILURE() << c.url.toStdString();
        } catch (const ORMException& e) {
            EXPECT_EQ(e.ErrCode(), 1000);
            EXPECT_TRUE(e.Message().contains(c.fragment)) << e.Message().toStdString();
        }
    }
    EXPECT_EQ(server->requests(), 0);
}

TEST_F(ExchangeOverTheWire, ReplyLimitIsTakenFromTheSettings) {
    auto server = StartServer([](const TORMRequest&) {
        exchangetest::ResponseBuilder b;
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
        EXPECT_TRUE(e.Message().contains("longer than the limit of 100000 bytes"))
            << e.Message().toStdString();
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
        EXPECT_EQ(e.ErrCode(), 1000);
        EXPECT_EQ(e.Message(), "Access violation at address 0");
    }
}
