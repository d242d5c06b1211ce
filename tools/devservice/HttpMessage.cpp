// HttpMessage: request parsing with size limits and reply serialization.
#include "tools/devservice/HttpMessage.h"

namespace vela::devservice {

namespace {

// Builds a Malformed result with the status and text. The request stays empty and consumed stays
// 0.
HttpParseResult Fail(int status, const char* text) {
    HttpParseResult result;
    result.state = HttpParseState::Malformed;
    result.errorStatus = status;
    result.errorText = text;
    return result;
}

// Rejects an empty name, any byte at or below space or at or above DEL (so every non-ASCII byte
// too), and the listed separators. "Content-Type" passes; "Bad Name" fails at the space.
bool IsToken(const QByteArray& text) {
    if (text.isEmpty()) return false;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 32 || u >= 127 || c == ':' || c == '(' || c == ')' || c == ',' || c == '"') return false;
    }
    return true;
}

// Accepts plain ASCII digits only, with no sign or spaces, and at most 18 of them, so n * 10
// cannot overflow a 64-bit qsizetype. Leading zeros are allowed: "007" gives 7.
bool ParseContentLength(const QByteArray& text, qsizetype& value) {
    if (text.isEmpty() || text.size() > 18) return false;
    qsizetype n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    value = n;
    return true;
}

}  // namespace

// Names were lower-cased during parsing, so a mixed-case argument never matches.
QByteArray HttpRequest::header(const QByteArray& lowerName) const {
    for (const auto& [name, value] : headers) {
        if (name == lowerName) return value;
    }
    return {};
}

// For "/a?x=1" this gives "/a"; a target without '?' comes back whole.
QByteArray HttpRequest::path() const {
    const qsizetype q = target.indexOf('?');
    return q < 0 ? target : target.left(q);
}

HttpParseResult ParseHttpRequest(const QByteArray& buffer, const HttpLimits& limits) {
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    // Until the blank line ending the header arrives, the result stays Incomplete, unless the
    // buffer already exceeds the header limit. The limit counts the closing CRLF CRLF too.
    if (headerEnd < 0) {
        if (buffer.size() > limits.maxHeaderBytes) return Fail(431, "Request header too large");
        return {};
    }
    if (headerEnd + 4 > limits.maxHeaderBytes) return Fail(431, "Request header too large");

    HttpParseResult result;
    HttpRequest& request = result.request;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    QByteArray requestLine = lines.front();
    // The final CRLF pair starts at headerEnd, so the last line has no trailing '\r' and every
    // earlier line must have one. A request line on its own therefore ends without it.
    if (!requestLine.endsWith('\r') && lines.size() > 1) return Fail(400, "Bad line ending");
    requestLine.chop(requestLine.endsWith('\r') ? 1 : 0);
    // Splitting on single spaces must give exactly three parts, so doubled spaces fail. The target
    // must start with '/'.
    const QList<QByteArray> parts = requestLine.split(' ');
    if (parts.size() != 3 || !IsToken(parts[0]) || parts[1].isEmpty() || !parts[1].startsWith('/'))
        return Fail(400, "Bad request line");
    if (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0") return Fail(400, "Unsupported HTTP version");
    request.method = parts[0];
    request.target = parts[1];
    request.version = parts[2];

    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r')) line.chop(1);
        const qsizetype colon = line.indexOf(':');
        // Refuses a line with no colon or an empty name. No blank line can appear here, because
        // headerEnd marks the first one.
        if (colon <= 0) return Fail(400, "Bad header line");
        const QByteArray name = line.left(colon).toLower();
        if (!IsToken(name)) return Fail(400, "Bad header name");
        request.headers.emplace_back(name, line.mid(colon + 1).trimmed());
    }

    // Only a non-empty Transfer-Encoding value is refused; the body is framed by Content-Length
    // alone.
    if (!request.header("transfer-encoding").isEmpty())
        return Fail(501, "Transfer-Encoding is not supported");
    qsizetype length = 0;
    bool haveLength = false;
    // Repeated Content-Length headers pass only when all agree: 5 and 5 pass, 5 then 6 is refused.
    // With no Content-Length header, the body length is 0.
    for (const auto& [name, value] : request.headers) {
        if (name != "content-length") continue;
        qsizetype n = 0;
        if (!ParseContentLength(value, n) || (haveLength && n != length))
            return Fail(400, "Bad Content-Length");
        length = n;
        haveLength = true;
    }
    // This is checked before the body arrives, so an oversize upload is refused as soon as its
    // header is whole.
    if (length > limits.maxBodyBytes) return Fail(413, "Request body too large");
    const qsizetype bodyStart = headerEnd + 4;
    if (buffer.size() - bodyStart < length) {
        // Returns a fresh result and drops the parsed request; the next call parses the header
        // again from the grown buffer.
        HttpParseResult incomplete;
        incomplete.expectsContinue = request.header("expect").toLower() == "100-continue";
        return incomplete;
    }
    request.body = buffer.mid(bodyStart, length);
    // Bytes past consumed belong to the next pipelined request.
    result.consumed = bodyStart + length;
    result.state = HttpParseState::Complete;
    return result;
}

QByteArray HttpReasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 413:
            return "Payload Too Large";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        default:
            return "Error";
    }
}

bool WantsKeepAlive(const HttpRequest& request) {
    // The header is a comma-separated list of tokens, compared without regard to case.
    bool close = false;
    bool keepAlive = false;
    for (const auto& [name, value] : request.headers) {
        if (name != "connection") continue;
        for (const QByteArray& token : value.split(',')) {
            const QByteArray t = token.trimmed().toLower();
            close = close || t == "close";
            keepAlive = keepAlive || t == "keep-alive";
        }
    }
    // "close" wins when both tokens appear, across every Connection header.
    if (close) return false;
    return request.version == "HTTP/1.1" || keepAlive;
}

QByteArray SerializeHttpResponse(const HttpResponse& response, bool keepAlive) {
    // The status line always says HTTP/1.1, whatever version the request used. Content-Length
    // comes from the body itself.
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                     HttpReasonPhrase(response.status) + "\r\nContent-Type: " + response.contentType +
                     "\r\nContent-Length: " + QByteArray::number(response.body.size()) +
                     (keepAlive ? "\r\nConnection: keep-alive\r\n" : "\r\nConnection: close\r\n");
    for (const auto& [name, value] : response.extraHeaders)
        out += name + ": " + value + "\r\n";
    out += "\r\n";
    out += response.body;
    return out;
}

}  // namespace vela::devservice
