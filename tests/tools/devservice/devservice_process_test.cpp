// The vela-devservice program on loopback: started from a fresh data folder on free ports, used
// through the client's own exchange over verified HTTPS, and fed broken HTTP and SOAP by curl.
#include "client/store/SoapConnector.h"
#include "client/store/VelaEntities.h"
#include "client/store/orm_ExchangeClient.h"
#include "client/store/orm_Manager.h"
#include "support/PeerProcess.h"

#include <QFile>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace vela::store;
using namespace std::chrono_literals;

namespace {

// Expected ID of the user row that the login query returns; later tests pass it as the author,
// subject and filter value, and it names a folder under data/files.
const QString kIvanov = "C0000000-0000-4000-8000-000000000001";

// Result of one libcurl request. status stays 0 when no HTTP response arrives, for example after a
// failed TLS handshake, and error holds the transfer's CURLcode.
struct HttpResult {
    long status = 0;
    CURLcode error = CURLE_OK;
    std::string body;
};

// libcurl write callback that appends each chunk to the std::string given as WRITEDATA. It returns
// size*count so libcurl treats every byte as consumed; a smaller return would abort the transfer
// with a write error.
size_t Collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// One request with libcurl: GET without a body, POST with one; TLS verified against the CA file.
// Headers, when given, replace the usual Content-Type and SOAPAction ("Name:" alone drops one).
HttpResult Http(const std::string& url, const std::string* body, const std::string& caFile,
                const std::string& userAgent = {}, bool expectContinue = false,
                const std::vector<std::string>& soapHeaders = {}) {
    HttpResult result;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
    // A 60-second cap on the whole transfer, so a service that stops answering fails the case
    // instead of hanging the suite.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    // "*" makes curl skip every proxy, including any set in the environment, so loopback requests
    // reach the service directly.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    // An empty caFile leaves curl's default trust store in place. The plain-HTTP calls pass ""
    // because no certificate is checked there.
    if (!caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    if (!userAgent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent.c_str());
    curl_slist* headers = nullptr;
    // The default SOAP 1.1 headers are added only when the caller gives none. Strict-fault cases
    // pass their own list, which can replace or empty either header.
    if (soapHeaders.empty()) {
        headers = curl_slist_append(headers, "Content-Type: text/xml; charset=utf-8");
        headers = curl_slist_append(headers, "SOAPAction: \"urn:orm_ExchangeSrv-IORMExchange#ORM_Request\"");
    }
    for (const std::string& header : soapHeaders)
        headers = curl_slist_append(headers, header.c_str());
    if (expectContinue) {
        headers = curl_slist_append(headers, "Expect: 100-continue");
        curl_easy_setopt(curl, CURLOPT_EXPECT_100_TIMEOUT_MS, 60000L);  // only the server's 100 goes on
    }
    // Set even when the list is empty, in which case headers is nullptr and curl sends only its
    // built-in headers.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // A null body leaves curl at its default GET; a body turns the request into a POST.
    if (body) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
        // An explicit size makes curl send exactly body->size() bytes instead of measuring a C
        // string. For example, the 100000-byte oversized case goes out whole.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    }
    // The response code is read even when perform fails, so callers can check error first and
    // status second.
    result.error = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return result;
}

// The argument must already be XML-escaped because it becomes the text of the Request element.
// Response is sent empty. For example, "&lt;request command=&quot;checksrv&quot;/&gt;" carries the
// packet <request command="checksrv"/>.
std::string Envelope(const std::string& escapedRequest) {
    return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
           "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:NS1=\"urn:orm_ExchangeSrv-IORMExchange\"><SOAP-ENV:Body><NS1:ORM_Request><Request>" +
           escapedRequest +
           "</Request><Response></Response></NS1:ORM_Request></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// Each test gets a fresh scratch folder, its own service process on newly chosen ports, and a
// client ORM manager with an exchange pointed at the service's HTTPS SOAP endpoint.
class DevServiceProcess : public ::testing::Test {
protected:
    // The path comes from VELA_DEVSERVICE_BIN. If the variable is unset, the result is empty and
    // SetUp fails at its first assertion.
    static std::string Binary() {
        const char* path = std::getenv("VELA_DEVSERVICE_BIN");
        return path ? path : "";
    }

    void SetUp() override {
        ASSERT_FALSE(Binary().empty());
        data_ = scratch_.path() / "data";
        update_ = scratch_.path() / "Vela_Client.update";
        // The update file is written before Start because the service is launched with
        // --update-file pointing at it. Its 17 bytes are what DownloadsCarryTheLengthPrefix
        // expects back.
        std::ofstream(update_, std::ios::binary) << "new program bytes";
        // The service starts before the client is set up, because TrustServiceCA points the
        // exchange at ca.pem inside the service's data folder and at the port that Start picks.
        Start();
        FreeORMManager();
        RegisterVelaObjects();
        // The manager is restarted from scratch for each test, after FreeORMManager and
        // re-registering the entity types, so local objects never carry over between tests.
        ORMManager().Start(":memory:");
        ORMManager().SetClientID("уник. идентификатор клиента");
        ORMManager().SetProductName("Vela_Client.exe");
        ORMManager().SetProductVersion("1.0.0.0");
        exchange_ = CreateORMExchange();
        TrustServiceCA(true);
    }
    void TearDown() override {
        // The exchange is released before the ORM manager is freed, and the service is stopped
        // last.
        exchange_.reset();
        FreeORMManager();
        service_.stop();
    }

    // Start is called again after a restart, so both ports are chosen anew each time. starts_
    // numbers the log file, so each run keeps its own log for Log() to join.
    void Start() {
        httpsPort_ = vela::test::FreeTcpPort();
        httpPort_ = vela::test::FreeTcpPort();
        // "--max-request-bytes 65536" sets the limit that the oversized (100000 bytes) and
        // deep-nesting cases are sized against. "--min-version 1.0" is what makes version 0.9
        // fail.
        ASSERT_TRUE(
            service_.start({Binary(), "--data", data_.string(), "--https-port", std::to_string(httpsPort_),
                            "--http-port", std::to_string(httpPort_), "--min-version", "1.0",
                            "--max-request-bytes", "65536", "--update-file", update_.string()},
                           scratch_.path() / ("service-" + std::to_string(++starts_) + ".log")));
        // Both listeners must accept connections before any test sends a request; each gets up to
        // 60 seconds.
        ASSERT_TRUE(vela::test::WaitForTcpPort(httpsPort_, 60s));
        ASSERT_TRUE(vela::test::WaitForTcpPort(httpPort_, 60s));
    }

    void TrustServiceCA(bool trust) {
        TSoapConnectorSettings settings;
        // An empty ExtraCAFile means no extra CA is trusted. Login then fails with code 1000, as
        // checked in the first test.
        settings.ExtraCAFile = trust ? CAFile() : QString();
        exchange_->SetSoapSettings(settings);
        // The URL embeds the current HTTPS port, so this must run again after every Start, as the
        // restart test does.
        exchange_->SetServerURL(QString("https://localhost:%1/soap/IORMExchange").arg(httpsPort_));
    }
    QString CAFile() const { return QString::fromStdString((data_ / "ca.pem").string()); }
    std::string Https(const std::string& path) const {
        return "https://localhost:" + std::to_string(httpsPort_) + path;
    }
    void SignIn(const QString& login, const QString& password) {
        ORMManager().SetUserName(login);
        ORMManager().SetUserPassword(password);
        exchange_->Login();
    }
    // Returns 0 when the login succeeds and the ORMException error code otherwise. Any other
    // exception type propagates to the test.
    int LoginCode(const QString& login, const QString& password) {
        try {
            SignIn(login, password);
            return 0;
        } catch (const ORMException& e) {
            return e.ErrCode();
        }
    }
    // Concatenates service-1.log through service-N.log in start order, so checks see every run of
    // the service in one string.
    std::string Log() const {
        std::string all;
        for (int i = 1; i <= starts_; ++i) {
            std::ifstream in(scratch_.path() / ("service-" + std::to_string(i) + ".log"));
            all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return all;
    }

    vela::test::ScratchDir scratch_{"devservice-process"};
    std::filesystem::path data_, update_;
    vela::test::PeerProcess service_;
    int httpsPort_ = 0, httpPort_ = 0, starts_ = 0;
    std::shared_ptr<TORMExchange> exchange_;
};

}  // namespace

TEST_F(DevServiceProcess, ClientSignsInReadsAndRunsCommandsOverVerifiedHttps) {
    ASSERT_NO_THROW(SignIn("ivanov", "ivanov-2026"));
    // The query fills the local Users table on the client, which is why the object opened next
    // holds exactly the one matching row.
    exchange_->Query("Users", "get", UnionAND({Compare("Login", coEqual, "ivanov")}));
    auto users = ORMManager().NewORMObjectByName("Users");
    users->Open();
    ASSERT_EQ(users->Count(), 1);
    EXPECT_EQ(users->GetID(), kIvanov);

    // Here the filter is passed as its string form, because it is a command argument and not a
    // table query.
    exchange_->Query("", "vela_getuserdata", UnionAND({Compare("S_ID", coEqual, kIvanov)}).ToStr());
    auto settings = ORMManager().NewORMObjectByName("UserSettings");
    settings->Open();
    EXPECT_EQ(settings->Count(), 13);
    EXPECT_TRUE(settings->Find("Name", "jabberuser"));
    EXPECT_TRUE(settings->Find("Name", "vncserver"));

    auto news = exchange_->QueryWithResponse("", "vela_getinformationsonuser", kIvanov);
    ASSERT_EQ(news->DataSections("references").size(), 1);
    EXPECT_EQ(news->DataSections("references").front().attribute("name"), "InformationsOnUser");
    // Each call is expected to complete without throwing.
    EXPECT_NO_THROW(exchange_->Query("", "vela_ping", ""));
    QString text;
    EXPECT_TRUE(exchange_->CheckServerAccess(text));

    // The first load brings the public tables and is confirmed with a ticket.
    exchange_->FirstLoad();
    auto services = ORMManager().NewORMObjectByName("Services");
    services->Open();
    EXPECT_EQ(services->Count(), 3);
    // Its rows carry the service's own Description and the base one; the second must not wipe the first.
    ASSERT_TRUE(services->Locate("5A000000-0000-4000-8000-000000000001"));
    // A non-empty Description on this row shows the base rows loaded after it did not overwrite
    // the service's own text.
    EXPECT_EQ(services->GetString("Description"), QString::fromUtf8("Консультации по телефону и в чате"));

    // Every command the client sends as a plain query applies cleanly on its side.
    SignIn("sidorov", "sidorov-2026");
    EXPECT_NO_THROW(exchange_->Query("", "vela_makecall", "2000"));
    EXPECT_NO_THROW(exchange_->Query("", "vela_dropcall", "1"));
    EXPECT_NO_THROW(exchange_->Query("", "vela_unlogin", ""));
    SignIn("petrova", "petrova-2026");
    EXPECT_NO_THROW(exchange_->Query("", "vela_getmessagesforoperator", ""));
    EXPECT_NO_THROW(exchange_->Query("", "vela_beginservice", kIvanov));
    EXPECT_NO_THROW(exchange_->Query("", "vela_endservice", kIvanov));
    EXPECT_NO_THROW(exchange_->Query("UsersStatus", "get", UnionAND({Compare("ID", coEqual, kIvanov)})));
    SignIn("ivanov", "ivanov-2026");
    EXPECT_NO_THROW(exchange_->Query("", "vela_getpersonaldata", "B0000000-0000-4000-8000-000000000001"));
    EXPECT_NO_THROW(
        exchange_->Query("", "vela_savefilesendinfo", "AB12_x.txt,10,B0000000-0000-4000-8000-000000000001"));

    // The wrong password and the old version give their codes through the client's own path.
    EXPECT_EQ(LoginCode("ivanov", "wrong"), -10);
    ORMManager().SetProductVersion("0.9");
    EXPECT_EQ(LoginCode("ivanov", "ivanov-2026"), -50);
    ORMManager().SetProductVersion("1.0.0.0");

    // Without the service's CA the client refuses the server.
    TrustServiceCA(false);
    // With no extra CA the client cannot verify the service certificate, and the login returns
    // 1000 instead of a service code.
    EXPECT_EQ(LoginCode("ivanov", "ivanov-2026"), 1000);

    const std::string log = Log();
    // The wrong-password attempt must appear in the service log with its code -10 and no sections.
    // The two checks after it require that neither password's text appears anywhere in the log.
    EXPECT_NE(log.find("command=authorization login=ivanov sections=[] code=-10"), std::string::npos) << log;
    EXPECT_NE(log.find("sections=[Users/get] code=0"), std::string::npos);
    EXPECT_EQ(log.find("ivanov-2026"), std::string::npos);  // no password in the log
    EXPECT_EQ(log.find("wrong"), std::string::npos);
}

TEST_F(DevServiceProcess, SentObjectsSurviveARestartWithTheSameCertificate) {
    // Signs in with these credentials and appends one Diagnostics row locally; its ID is then the
    // key for the read-back after the restart.
    SignIn("99195992C6F627730DFD34B17236779B", "7F2277749A9B544525154F8B85CD7968");
    auto diagnostics = ORMManager().NewORMObjectByName("Diagnostics");
    diagnostics->Append();
    diagnostics->SetString("FIO", "Иванов");
    diagnostics->SetString("TextDiagnostics", "Сервер: доступен");
    diagnostics->Commit();
    const QString id = diagnostics->GetID();
    ASSERT_NO_THROW(exchange_->SendObject(std::dynamic_pointer_cast<IORMObject>(diagnostics)));

    QFile ca(CAFile());
    ASSERT_TRUE(ca.open(QIODevice::ReadOnly));
    // The CA bytes are kept so the restarted service can be shown to reuse the certificate from
    // the same data folder rather than make a new one.
    const QByteArray caBefore = ca.readAll();
    service_.stop();
    Start();
    // Start chose new ports, so the exchange URL has to be pointed at the new HTTPS port again.
    TrustServiceCA(true);
    QFile again(CAFile());
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), caBefore);

    SignIn("petrova", "petrova-2026");
    auto response =
        exchange_->QueryWithResponse("Diagnostics", "get", UnionAND({Compare("S_ID", coEqual, id)}).ToStr());
    // Exactly one row must come back for the sent ID, with its text intact, from the service's
    // second run.
    const auto rows = xmlnodes::SelectChildren(response->DataSections("references").front(), "row");
    ASSERT_EQ(rows.size(), 1);
    EXPECT_NE(response->XML().indexOf("Сервер: доступен"), -1);
    // Equal first and last positions of "store seeded" across both runs' logs mean the second
    // start did not seed the store again.
    EXPECT_EQ(Log().find("store seeded"), Log().rfind("store seeded"));  // seeded once
}

TEST_F(DevServiceProcess, BrokenHttpAndSoapGetFaultsAndTheServiceStaysUp) {
    const std::string ca = CAFile().toStdString();
    const std::string url = Https("/soap/IORMExchange");
    // Each broken request must get its HTTP status and a SOAP fault body. The 100000-byte body
    // exceeds --max-request-bytes 65536, so it gets 413. "unclosed" cuts the envelope at 120
    // characters, so it ends before its closing tags.
    const struct {
        const char* name;
        std::string body;
        long status;
    } cases[] = {
        {"not-xml", "this is not xml <", 500},
        {"no-body",
         "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
         "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"/>",
         500},
        {"unclosed", Envelope("&lt;request").substr(0, 120), 500},
        {"oversized", std::string(100000, 'x'), 413},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpResult r = Http(url, &c.body, ca);
        // Transport must succeed even for faults: the service answers with a status and a body
        // instead of dropping the connection.
        ASSERT_EQ(r.error, CURLE_OK) << curl_easy_strerror(r.error);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.body.find("faultstring"), std::string::npos) << r.body;
    }
    // A client that waits for "100 Continue" before the body gets it and then its answer.
    const std::string check = Envelope("&lt;request command=&quot;checksrv&quot;/&gt;");
    // expectContinue adds "Expect: 100-continue". The 200 reply with code 0 shows the service sent
    // the interim 100 and then read the body.
    HttpResult r = Http(url, &check, ca, {}, true);
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("&lt;code&gt;0&lt;/code&gt;"), std::string::npos) << r.body;

    // A well-formed envelope with a broken packet inside is answered with an error code.
    const std::string packet = Envelope("&lt;request command=&quot;query&quot;");
    // The envelope is valid SOAP, so the status is 200. The bad packet inside is reported as code
    // -13 in the escaped response.
    r = Http(url, &packet, ca);
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("&lt;code&gt;-13&lt;/code&gt;"), std::string::npos) << r.body;

    // A null body makes this a GET. The endpoint accepts only POST, so it answers 405, and an
    // unknown path answers 404.
    r = Http(url, nullptr, ca);  // GET on the endpoint
    EXPECT_EQ(r.status, 405);
    EXPECT_EQ(Http(Https("/nothing-here"), nullptr, ca).status, 404);

    // Plain HTTP on the TLS port fails its handshake and nothing more.
    r = Http("http://127.0.0.1:" + std::to_string(httpsPort_) + "/soap/IORMExchange", &check, "");
    EXPECT_NE(r.status, 200);

    // Plain HTTP serves the same exchange; the service is still there after all of the above.
    r = Http("http://127.0.0.1:" + std::to_string(httpPort_) + "/soap/IORMExchange", &check, "");
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("&lt;code&gt;0&lt;/code&gt;"), std::string::npos) << r.body;
    // After every malformed request above, the service process must still be alive.
    EXPECT_TRUE(service_.running());
}

// Calls through one set of connections share one TLS connection; a call trusting another CA file
// does not ride on a connection verified against the first one.
TEST_F(DevServiceProcess, SoapCallsReuseTheirVerifiedConnection) {
    const QString url = QString::fromStdString(Https("/soap/IORMExchange"));
    const QString packet = "<request command=\"checksrv\"/>";
    // The shared TSoapConnections object is what lets separate connectors reuse a connection. Each
    // loop pass builds a new connector on it.
    auto connections = std::make_shared<TSoapConnections>();
    for (int call = 0; call < 3; ++call) {
        SCOPED_TRACE(call);
        THTTPSoapConnector port(url, {CAFile(), 15000, 60000}, connections);
        QString response;
        ASSERT_NO_THROW(port.ORM_Request(packet, response));
        EXPECT_TRUE(response.contains("<code>0</code>")) << response.toStdString();
        // Only the first call opens a connection. Calls 1 and 2 report 0 new connections because
        // they reuse the one already verified.
        EXPECT_EQ(port.NewConnections(), call == 0 ? 1 : 0);
    }
    const QString otherCA = QString::fromStdString((scratch_.path() / "other-ca.pem").string());
    // Same certificate bytes under another path. Reuse is keyed to the CA file setting, so this
    // connector still opens its own connection.
    ASSERT_TRUE(QFile::copy(CAFile(), otherCA));
    THTTPSoapConnector other(url, {otherCA, 15000, 60000}, connections);
    QString response;
    ASSERT_NO_THROW(other.ORM_Request(packet, response));
    EXPECT_EQ(other.NewConnections(), 1);

    // Without trust in the service's CA a kept connection is no way around the verification.
    THTTPSoapConnector untrusting(url, {QString(), 15000, 60000}, connections);
    // With no CA, the pooled connections must not be used to skip verification, so the call fails
    // with TSoapTransportError.
    EXPECT_THROW(untrusting.ORM_Request(packet, response), TSoapTransportError);
}

// Two requests sent at once on one connection are both answered, in order; the second asks to
// close, and the service closes after answering it.
TEST_F(DevServiceProcess, PipelinedRequestsAreAnsweredInOrderOnOneConnection) {
    const std::string body = Envelope("&lt;request command=&quot;checksrv&quot;/&gt;");
    // Builds one raw HTTP/1.1 POST with Content-Length set to the body size, so both requests can
    // be concatenated on one socket. extra is inserted before Content-Length, for example the
    // Connection: close header.
    const auto request = [&body](const char* extra) {
        return "POST /soap/IORMExchange HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; "
               "charset=utf-8\r\nSOAPAction: \"urn:orm_ExchangeSrv-IORMExchange#ORM_Request\"\r\n" +
               std::string(extra) + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    const std::string wire = request("") + request("Connection: close\r\n");

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // A 60-second receive timeout keeps the read loop from hanging. A timeout makes recv return
    // -1, which fails the closedByService check.
    timeval wait{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(httpPort_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // MSG_NOSIGNAL turns a write to a closed socket into an error instead of SIGPIPE. The
    // assertion requires both requests to go out in one send.
    ASSERT_EQ(::send(fd, wire.data(), wire.size(), MSG_NOSIGNAL), static_cast<ssize_t>(wire.size()));
    std::string answer;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        answer.append(buffer, static_cast<size_t>(n));
    // Only a zero return from recv means the service closed the connection in an orderly way after
    // its last answer.
    const bool closedByService = n == 0;
    ::close(fd);

    EXPECT_TRUE(closedByService);
    // The first response must start the stream, and the search for the second starts one byte
    // later so it cannot match the first again.
    const size_t first = answer.find("HTTP/1.1 200 ");
    const size_t second = answer.find("HTTP/1.1 200 ", first + 1);
    ASSERT_EQ(first, 0u) << answer;
    ASSERT_NE(second, std::string::npos) << answer;
    // The first answer keeps the connection open and the second announces close. No third status
    // line may follow.
    EXPECT_NE(answer.substr(0, second).find("\r\nConnection: keep-alive\r\n"), std::string::npos);
    EXPECT_NE(answer.substr(second).find("\r\nConnection: close\r\n"), std::string::npos);
    EXPECT_EQ(answer.find("HTTP/1.1", second + 1), std::string::npos) << answer;
    EXPECT_TRUE(service_.running());
}

// A strict SOAP 1.1 server: whatever is not exactly the one call it serves gets a fault, so a client
// sending the wrong envelope is caught here and not only by the production service.
TEST_F(DevServiceProcess, EnvelopesOtherThanTheServedCallGetStrictFaults) {
    const std::string ca = CAFile().toStdString();
    const std::string url = Https("/soap/IORMExchange");
    const std::string check = Envelope("&lt;request command=&quot;checksrv&quot;/&gt;");
    const std::string xml = "Content-Type: text/xml; charset=utf-8";
    const std::string action = "SOAPAction: \"urn:orm_ExchangeSrv-IORMExchange#ORM_Request\"";
    std::string otherNamespace = check;
    // 32 is the length of "urn:orm_ExchangeSrv-IORMExchange", so only the operation's namespace
    // URI is swapped.
    otherNamespace.replace(otherNamespace.find("urn:orm_ExchangeSrv-IORMExchange"), 32,
                           "urn:some-other-service");
    std::string soap12 = check;
    soap12.replace(soap12.find("http://schemas.xmlsoap.org/soap/envelope/"), 41,
                   "http://www.w3.org/2003/05/soap-envelope");
    std::string deepEnvelope = check;
    // The nesting goes into the SOAP Body just before the operation element. 8000 × "<x>" plus
    // 8000 × "</x>" is 56000 bytes, which keeps the whole request under the 65536-byte limit, so
    // depth rather than size is what gets rejected.
    deepEnvelope.insert(deepEnvelope.find("<NS1:ORM_Request>"), [] {
        std::string deep;
        for (int i = 0; i < 8000; ++i)  // as deep as the request size limit of this run allows
            deep += "<x>";
        for (int i = 0; i < 8000; ++i)
            deep += "</x>";
        return deep;
    }());
    // The nesting here is inside the escaped packet: 3000 × "&lt;n&gt;" (27000 bytes) plus 3000 ×
    // "&lt;/n&gt;" (30000 bytes). The envelope itself is valid, so the answer is 200 and the depth
    // error appears in the packet's description.
    std::string deepPacket = "&lt;request command=&quot;checksrv&quot;&gt;";
    for (int i = 0; i < 3000; ++i)
        deepPacket += "&lt;n&gt;";
    for (int i = 0; i < 3000; ++i)
        deepPacket += "&lt;/n&gt;";
    deepPacket += "&lt;/request&gt;";
    // Each case sets its own headers, because Http sends the default pair only when the list is
    // empty. A SOAPAction without quotes is still accepted, while a wrong or empty one gets a
    // Client fault.
    const struct {
        const char* name;
        std::string body;
        std::vector<std::string> headers;
        long status;
        const char* says;  // in the fault string or the packet's description
        const char* faultCode;
    } cases[] = {
        {"right call", check, {xml, action}, 200, "&lt;code&gt;0&lt;/code&gt;", nullptr},
        {"action without quotes",
         check,
         {xml, "SOAPAction: urn:orm_ExchangeSrv-IORMExchange#ORM_Request"},
         200,
         "&lt;code&gt;0&lt;/code&gt;",
         nullptr},
        {"wrong action",
         check,
         {xml, "SOAPAction: \"urn:orm_ExchangeSrv-IORMExchange#Other\""},
         500,
         "SOAPAction",
         "SOAP-ENV:Client"},
        {"no action", check, {xml, "SOAPAction:"}, 500, "SOAPAction", "SOAP-ENV:Client"},
        {"other namespace", otherNamespace, {xml, action}, 500, "unknown operation", "SOAP-ENV:Client"},
        {"soap 1.2 content type",
         soap12,
         {"Content-Type: application/soap+xml; charset=utf-8"},
         500,
         "SOAP 1.2",
         "SOAP-ENV:VersionMismatch"},
        {"soap 1.2 envelope", soap12, {xml, action}, 500, "SOAP 1.2", "SOAP-ENV:VersionMismatch"},
        {"deep envelope", deepEnvelope, {xml, action}, 500, "nested deeper than", "SOAP-ENV:Client"},
        {"deep packet", Envelope(deepPacket), {xml, action}, 200, "nested deeper than", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpResult r = Http(url, &c.body, ca, {}, false, c.headers);
        ASSERT_EQ(r.error, CURLE_OK) << curl_easy_strerror(r.error);
        EXPECT_EQ(r.status, c.status) << r.body.substr(0, 2000);
        EXPECT_NE(r.body.find(c.says), std::string::npos) << r.body.substr(0, 2000);
        // Only SOAP faults carry a faultcode to check. Cases answered with 200 have nullptr here.
        if (c.faultCode) {
            EXPECT_NE(r.body.find(std::string("<faultcode>") + c.faultCode + "</faultcode>"),
                      std::string::npos)
                << r.body.substr(0, 2000);
        }
        // Several request bodies here run to tens of kilobytes, so a reply under 4000 bytes cannot
        // contain them.
        EXPECT_LT(r.body.size(), 4000u);  // nothing of the request comes back
    }
    EXPECT_TRUE(service_.running());
}

TEST_F(DevServiceProcess, DownloadsCarryTheLengthPrefix) {
    const std::string ca = CAFile().toStdString();
    HttpResult r = Http(Https("/updateprogramm2_Vela_Client.exe"), nullptr, ca);
    ASSERT_EQ(r.status, 200);
    // Each download starts with a 4-byte little-endian length. "new program bytes" is 17 bytes,
    // that is 0x11, so the prefix is 11 00 00 00 followed by the file.
    EXPECT_EQ(r.body, std::string("\x11\x00\x00\x00", 4) + "new program bytes");
    r = Http(Https("/updateveladata_123456"), nullptr, ca);  // no package configured
    ASSERT_EQ(r.status, 200);
    // With no package, the answer is just a zero length prefix and no data.
    EXPECT_EQ(r.body, std::string(4, '\0'));

    const std::filesystem::path folder = data_ / "files" / kIvanov.toStdString();
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "AB12_акт.txt", std::ios::binary) << "file";
    // The user agent carries a percent-encoded bracketed list of cmd, authorid and filename. The
    // filename is the UTF-8 percent-encoding of "AB12_акт.txt", the file written just above.
    const std::string agent = "%5Bcmd%3Dfile%2Cauthorid%3D" + kIvanov.toStdString() +
                              "%2Cfilename%3DAB12_%D0%B0%D0%BA%D1%82.txt%5D";
    r = Http(Https("/GetFileFromServer_99"), nullptr, ca, agent);
    EXPECT_EQ(r.body, std::string("\x04\x00\x00\x00", 4) + "file");
    r = Http(Https("/GetFileFromServer_99"), nullptr, ca,
             "%5Bcmd%3Dfile%2Cauthorid%3D..%2Cfilename%3Dca.key%5D");
    EXPECT_EQ(r.body, std::string(4, '\0'));
    // Files folder of the FTP server: the author's folder in the home of his FTP account.
    const std::filesystem::path home = data_ / "files" / "ftp-ivanov" / kIvanov.toStdString();
    std::filesystem::create_directories(home);
    std::ofstream(home / "shot.jpg", std::ios::binary) << "jpeg";
    r = Http(Https("/GetFileFromServer_99"), nullptr, ca,
             "%5Bcmd%3Dfile%2Cauthorid%3D" + kIvanov.toStdString() + "%2Cfilename%3Dshot.jpg%5D");
    EXPECT_EQ(r.body, std::string("\x04\x00\x00\x00", 4) + "jpeg");
}
