// The SOAP port over the wire: a real HTTP(S) server on loopback with a certificate made for the run.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>

#include "client/store/SoapConnector.h"
#include "client/store/SoapEnvelope.h"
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
