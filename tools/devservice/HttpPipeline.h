// HttpPipeline: one connection's requests in order, as HTTP/1.1 persistent connections carry them —
// several in one read, one split over many reads — each answered through the handler before the
// next is read, and when the connection is to end. No I/O here: the server writes what it returns.
#pragma once

#include "tools/devservice/HttpMessage.h"

#include <QString>

#include <functional>
#include <vector>

namespace vela::devservice {

// A connection is closed after answering this many requests.
constexpr int kMaxRequestsPerConnection = 1000;

class HttpPipeline {
public:
    using Handler = std::function<HttpResponse(const HttpRequest& request)>;
    using Rejecter = std::function<HttpResponse(int status, const QByteArray& reason)>;
    using LogSink = std::function<void(const QString& line)>;

    // What the connection does once a reply is written.
    enum class After {
        KeepOpen,       // more requests may follow (also after an interim "100 Continue")
        Close,          // the last answer: close once it is written
        DrainThenClose  // a refused request's body may still come: read and drop it, then close
    };
    struct Reply {
        QByteArray bytes;
        After after = After::KeepOpen;
    };

    HttpPipeline(Handler handler, Rejecter rejecter, LogSink log, HttpLimits limits);

    // Takes the bytes just received; returns what is to be written for them, in order. Once the
    // last answer has gone, further bytes are dropped.
    std::vector<Reply> Feed(const QByteArray& bytes);

private:
    // Answers the request at the start of the buffer; false when it is not whole yet.
    bool AnswerNext(std::vector<Reply>& replies);

    Handler FHandler;
    Rejecter FRejecter;
    LogSink FLog;
    HttpLimits FLimits;
    QByteArray FBuffer;       // received and not yet answered
    bool FAnswered = false;   // the last answer has been given
    bool FContinued = false;  // "100 Continue" sent for the request being read
    int FServed = 0;          // requests answered on this connection
};

}  // namespace vela::devservice
