// SoapConnector: the SOAP port of the data service (IORMExchangeConnector) over HTTP or HTTPS with
// libcurl. The server's certificate and host name are always verified, against the system's trust
// store plus an optional extra CA file. Calls made through one TSoapConnections reuse its open
// connection (HTTP keep-alive), its TLS sessions and its loaded trust store. On the application's
// thread a call runs on a worker while the event loop goes on, and the program's end cancels it.
#pragma once

#include <curl/curl.h>

#include <QString>

#include <memory>
#include <mutex>
#include <stdexcept>

namespace vela::store {

// Transport, TLS, HTTP or SOAP-fault failure of one call; the message says what went wrong.
class TSoapTransportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The port's one operation; {42D970A5-C766-1095-5C7F-8BC9C93C7781}.
class IORMExchangeConnector {
public:
    virtual ~IORMExchangeConnector() = default;
    // Sends Request, replaces Response by the server's new value; the Boolean result is unused.
    virtual bool ORM_Request(const QString& Request, QString& Response) = 0;
};

inline constexpr char kDefaultSoapURL[] = "http://localhost:8086/soap/IORMExchange";
// Environment variable naming an extra CA file (PEM) trusted besides the system's store.
inline constexpr char kSoapCAFileEnv[] = "VELA_SOAP_CA_FILE";

// The longest reply body accepted (after decompression): far above any real answer, well below
// what would exhaust the memory of the machine.
inline constexpr qint64 kDefaultMaxSoapReplyBytes = 64 * 1024 * 1024;

struct TSoapConnectorSettings {
    QString ExtraCAFile;            // PEM file trusted besides the system's store; empty: none
    long ConnectTimeoutMs = 10000;  // TCP and TLS set-up
    long TotalTimeoutMs = 600000;   // the whole call, however slowly its bytes keep coming
    qint64 MaxReplyBytes = kDefaultMaxSoapReplyBytes;  // a longer reply fails the call
    long StallTimeoutMs = 30000;                       // no byte for this long (whole seconds) fails the call
};

// How long a call may take once the program is ending (a sign-out on the way out).
inline constexpr long kEndingCallMs = 1000;

// The program is ending: every call under way is cancelled at once, later ones are kept to
// kEndingCallMs. false returns to ordinary calls (a new session in the same process).
void SetExchangeEnding(bool ending);

// The extra CA file: the given setting, else the environment variable, else none.
QString ResolveExtraCAFile(const QString& setting);

// For CURLOPT_SSL_CTX_FUNCTION: adds the PEM file named by `user` (a const QByteArray*) to the trust
// store curl has filled with the system's CAs, so every download verifies the way the exchange does.
CURLcode CurlAddExtraCA(CURL* curl, void* sslContext, void* user);

// What every transfer of the client sets on its handle: the address, the only protocols it may use
// ("https", "http,https", "ftp"), no signals (transfers run on worker threads), curl's error text in
// `errorBuffer` (CURL_ERROR_SIZE bytes; null: none), and TLS verified against the system's CAs plus
// the extra CA file when one is given (null or empty: none). The CA file is kept by address: it must
// outlive the transfer.
void SetCurlBasics(CURL* curl, const QByteArray& url, const char* protocols, char* errorBuffer,
                   const QByteArray* extraCAFile = nullptr);

// The transfer state kept between calls: one libcurl handle with its connection cache, TLS session
// cache and trust store. Calls through it run one at a time. A call with another extra CA file
// starts afresh, so no connection verified against one trust store serves a call made with another.
class TSoapConnections {
public:
    TSoapConnections();
    ~TSoapConnections();
    TSoapConnections(const TSoapConnections&) = delete;
    TSoapConnections& operator=(const TSoapConnections&) = delete;
    // Closes the open connections and frees what they hold (the TLS contexts with their trust stores)
    // unless a call is using them; the next call opens new ones. For the idle time between exchanges.
    void CloseIdle();

private:
    friend class THTTPSoapConnector;
    void* Acquire(const QByteArray& caFile);  // the CURL handle, its options at their defaults
    void* Multi() const { return FMulti; }    // the CURLM the handle runs in; it keeps the connections

    std::mutex FLock;
    void* FCurl = nullptr;
    void* FMulti = nullptr;
    QByteArray FCAFile;
};

class THTTPSoapConnector : public IORMExchangeConnector {
public:
    // An empty URL means kDefaultSoapURL. Without connections, the connector keeps its own.
    THTTPSoapConnector(const QString& url, TSoapConnectorSettings settings,
                       std::shared_ptr<TSoapConnections> connections = nullptr);
    bool ORM_Request(const QString& Request, QString& Response) override;
    // The same with the new Response value as UTF-8 text (a large one is never held as UTF-16).
    bool ORM_RequestUtf8(const QString& Request, QByteArray& ResponseUtf8);
    const QString& URL() const { return FURL; }
    const TSoapConnectorSettings& GetSettings() const { return FSettings; }
    // Connections the last call opened: 0 when it went over one kept open by an earlier call.
    long NewConnections() const { return FNewConnections; }

private:
    QString FURL;
    TSoapConnectorSettings FSettings;
    std::shared_ptr<TSoapConnections> FConnections;
    long FNewConnections = 0;
};

}  // namespace vela::store
