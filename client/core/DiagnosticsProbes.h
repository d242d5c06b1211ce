// The probes of the diagnostics window: each service the client depends on is asked once, with its
// own time-out, and answers with whether it was reached and a short result text. They block the
// calling thread and are meant for a worker thread; none touches the session state.
#pragma once

#include <QString>

#include <cstdint>

namespace vela::core {

struct TProbeResult {
    bool reached = false;  // the service answered as such a service does
    QString text;          // what happened, shown as the lamp's hint
    qint64 elapsedMs = 0;
};

// host and port of "host[:port]"; the port is defaultPort when absent or not a number.
void SplitHostPort(const QString& text, int defaultPort, QString& host, int& port);

// A verified HTTPS request to the data service's SOAP address; any HTTP answer counts as reached.
TProbeResult ProbeDataService(const QString& url, const QString& extraCAFile, int timeoutMs);
// Opens an XMPP stream to domain at host:port and waits for the server's stream header.
TProbeResult ProbeChatServer(const QString& host, int port, const QString& domain, int timeoutMs);
// Sends a SIP OPTIONS over UDP and waits for any SIP response.
TProbeResult ProbeSipRegistrar(const QString& host, int port, int timeoutMs);
// Signs in to the FTP server and asks for the current folder.
TProbeResult ProbeFtp(const QString& host, int port, const QString& user, const QString& password,
                      int timeoutMs);
// A TCP connection to the remote-control relay.
TProbeResult ProbeTcp(const QString& host, int port, int timeoutMs);
// The caller's public address as a plain-text echo service returns it; "-" on any error.
QString ExternalAddress(const QString& echoUrl, int timeoutMs);

}  // namespace vela::core
