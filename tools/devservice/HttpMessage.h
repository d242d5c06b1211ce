// HttpMessage: the HTTP/1.1 subset the data service speaks — requests with a Content-Length body (no
// chunked uploads), persistent connections as HTTP/1.1 defines them, and the replies it writes. No
// I/O here.
#pragma once

#include <QByteArray>
#include <QList>

#include <utility>
#include <vector>

namespace vela::devservice {

struct HttpRequest {
    QByteArray method;
    QByteArray target;  // path and query as sent
    QByteArray version;
    std::vector<std::pair<QByteArray, QByteArray>> headers;  // names lower-cased, values trimmed
    QByteArray body;

    // The first header of that (lower-case) name; empty when absent.
    QByteArray header(const QByteArray& lowerName) const;
    // The target without its query part.
    QByteArray path() const;
};

enum class HttpParseState {
    Incomplete,  // more bytes are needed
    Complete,    // request holds a whole request; consumed says how many bytes it took
    Malformed,   // errorStatus and errorText say why; the connection is to be answered and closed
};

struct HttpParseResult {
    HttpParseState state = HttpParseState::Incomplete;
    HttpRequest request;
    qsizetype consumed = 0;
    int errorStatus = 0;  // 400, 413, 431, 501
    QByteArray errorText;
    // Incomplete with the whole header read and "Expect: 100-continue": the client waits for
    // an interim "100 Continue" before it sends the body.
    bool expectsContinue = false;
};

struct HttpLimits {
    qsizetype maxHeaderBytes = 64 * 1024;
    qsizetype maxBodyBytes = 32 * 1024 * 1024;
};

// Reads one request from the start of buffer.
HttpParseResult ParseHttpRequest(const QByteArray& buffer, const HttpLimits& limits);

struct HttpResponse {
    int status = 200;
    QByteArray contentType = "text/xml; charset=utf-8";
    std::vector<std::pair<QByteArray, QByteArray>> extraHeaders;
    QByteArray body;
};

// Whether the connection stays open for another request after this one is answered: HTTP/1.1 unless
// the client sends "Connection: close", HTTP/1.0 only with "Connection: keep-alive".
bool WantsKeepAlive(const HttpRequest& request);

// The reply as bytes, with "Connection: keep-alive" or "Connection: close".
QByteArray SerializeHttpResponse(const HttpResponse& response, bool keepAlive = false);
QByteArray HttpReasonPhrase(int status);

}  // namespace vela::devservice
