// ServiceRoutes: what the service answers per HTTP request — the SOAP endpoint of the exchange
// and the length-prefixed downloads (program update, data package, chat files) — and the one
// log line per request.
#pragma once

#include "tools/devservice/ExchangeService.h"
#include "tools/devservice/HttpMessage.h"

#include <QString>

#include <functional>

namespace vela::devservice {

struct DownloadSettings {
    QString updateFile;      // the new client program; none: an empty body (length 0)
    QString packageFile;     // the data package zip
    int packageVersion = 3;  // reported with the package
    QString filesDir;        // chat files: <filesDir>/<author id>/<file name>
    // Signs the program update (its signature travels in X-Vela-Signature); none: unsigned.
    std::function<QByteArray(const QByteArray&)> signProgram;
    // Announce this many bytes more than the program has, so clients see a cut download (tests).
    quint32 updateShortBy = 0;
    QByteArray packageSigningKey;  // Ed25519 private key (PEM) that signs the package as served
    QByteArray updateVersion;      // the program update's version, told in X-Vela-Version; none: not told
};

// A download body: the 4-byte little-endian length, then the payload.
QByteArray LengthPrefixed(const QByteArray& payload);

// Reads the author id and file name from the User-Agent of a chat file download: the URL-encoded
// chat command "[cmd=file,authorid=...,filename=...]". False when it is not such a command.
bool ParseFileRequest(const QByteArray& userAgent, QString& authorId, QString& fileName);

class ServiceRoutes {
public:
    using LogSink = std::function<void(const QString& line)>;
    ServiceRoutes(ExchangeService& exchange, DownloadSettings downloads, LogSink log);

    HttpResponse Handle(const HttpRequest& request);
    // The answer to a request that could not be read (status and reason from the parser).
    HttpResponse Reject(int status, const QByteArray& reason);

private:
    HttpResponse Soap(const HttpRequest& request);
    HttpResponse Download(const QString& what, const QString& path,
                          const std::vector<std::pair<QByteArray, QByteArray>>& headers = {},
                          const QByteArray& signingKey = {});
    HttpResponse ProgramUpdate();
    // Where the chat file of that author lies (ids and names are checked by the caller).
    QString ChatFilePath(const QString& authorId, const QString& fileName) const;

    ExchangeService& FExchange;
    DownloadSettings FDownloads;
    LogSink FLog;
};

}  // namespace vela::devservice
