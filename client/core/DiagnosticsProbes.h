// The probes of the diagnostics window: each service the client depends on is asked once, with its
// own time-out, and answers with whether it was reached and a short result text. They block the
// calling thread and are meant for a worker thread; none touches the session state.
#pragma once

#include "client/store/SoapConnector.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace vela::store {
class TORMExchange;
class TORMRequest;
}  // namespace vela::store

namespace vela::core {

struct TProbeResult {
    bool reached = false;  // the service answered as such a service does
    QString text;          // what happened, shown as the lamp's hint
    qint64 elapsedMs = 0;
};

// host and port of "host[:port]"; the port is defaultPort when absent or not a number.
void SplitHostPort(const QString& text, int defaultPort, QString& host, int& port);

// The test request: the server command "vela_ping" through the exchange. Made on the GUI thread
// from the exchange's address, transport settings and the session's header; Run() is for a worker
// thread and sends it over connections of its own. A url or time-out given (not empty, not 0)
// replaces the exchange's own.
class TServerPing {
public:
    TServerPing(store::TORMExchange& exchange, const QString& url, int timeoutMs);
    ~TServerPing();
    TProbeResult Run();

private:
    QString FUrl;
    store::TSoapConnectorSettings FSettings;
    std::unique_ptr<store::TORMRequest> FRequest;
};
// Opens an XMPP stream to domain at host:port and waits for the server's stream header.
TProbeResult ProbeChatServer(const QString& host, int port, const QString& domain, int timeoutMs);
// Sends a SIP OPTIONS over UDP and waits for any SIP response.
TProbeResult ProbeSipRegistrar(const QString& host, int port, int timeoutMs);
// Signs in to the FTP server and asks for the current folder.
TProbeResult ProbeFtp(const QString& host, int port, const QString& user, const QString& password,
                      int timeoutMs);
// A TCP connection to the remote-control relay.
TProbeResult ProbeTcp(const QString& host, int port, int timeoutMs);
// Frees what the TLS library keeps for the calling thread, at once rather than as the thread ends
// (which may be after the program has been told the probes are done): a probe thread's last call.
void EndProbeThread();

// The caller's public address as a plain-text echo service returns it; "-" on any error.
QString ExternalAddress(const QString& echoUrl, int timeoutMs);

}  // namespace vela::core
