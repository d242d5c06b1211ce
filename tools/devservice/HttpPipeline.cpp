// HttpPipeline: requests answered one after another; bytes after a whole request are the next one.
#include "tools/devservice/HttpPipeline.h"

#include <exception>
#include <utility>

namespace vela::devservice {

HttpPipeline::HttpPipeline(Handler handler, Rejecter rejecter, LogSink log, HttpLimits limits)
    : FHandler(std::move(handler)), FRejecter(std::move(rejecter)), FLog(std::move(log)), FLimits(limits) {}

// Answers whole requests in turn until the buffer is empty, the next request is not whole yet, or
// an answer ends the connection.
std::vector<HttpPipeline::Reply> HttpPipeline::Feed(const QByteArray& bytes) {
    std::vector<Reply> replies;
    if (FAnswered) return replies;
    FBuffer.append(bytes);
    while (!FBuffer.isEmpty() && !FAnswered && AnswerNext(replies)) {
    }
    return replies;
}

bool HttpPipeline::AnswerNext(std::vector<Reply>& replies) {
    HttpResponse response;
    bool refused = false;  // a refused request's body may not have been read to its end
    bool keepAlive = false;
    qsizetype consumed = FBuffer.size();
    try {
        const HttpParseResult parsed = ParseHttpRequest(FBuffer, FLimits);
        if (parsed.state == HttpParseState::Incomplete) {
            // "100 Continue" is sent at most once per request; FContinued is cleared when that
            // request is answered on a connection that stays open.
            if (parsed.expectsContinue && !FContinued) {
                FContinued = true;
                replies.push_back({QByteArrayLiteral("HTTP/1.1 100 Continue\r\n\r\n"), After::KeepOpen});
            }
            return false;
        }
        if (parsed.state == HttpParseState::Malformed) {
            response = FRejecter(parsed.errorStatus, parsed.errorText);
            refused = true;
        } else {
            consumed = parsed.consumed;
            ++FServed;
            // FServed is counted first, so with the limit of 1000 the thousandth answer carries
            // "Connection: close".
            keepAlive = WantsKeepAlive(parsed.request) && FServed < kMaxRequestsPerConnection;
            response = FHandler(parsed.request);
        }
    } catch (const std::exception& e) {
        FLog(QStringLiteral("internal error: %1").arg(QString::fromUtf8(e.what())));
        response = HttpResponse{};
        response.status = 500;
        response.contentType = "text/plain; charset=utf-8";
        response.body = "Internal server error\n";
    }
    if (keepAlive) {
        FBuffer.remove(0, consumed);
        FContinued = false;
    } else {
        FBuffer.clear();
        FBuffer.squeeze();
        FAnswered = true;
    }
    // A refused request's reply asks the server to drain before closing, since its body may still
    // be arriving.
    replies.push_back({SerializeHttpResponse(response, keepAlive), keepAlive ? After::KeepOpen
                                                                   : refused ? After::DrainThenClose
                                                                             : After::Close});
    return true;
}

}  // namespace vela::devservice
