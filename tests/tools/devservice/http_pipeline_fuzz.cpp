// Fuzz target: one connection's bytes through the request pipeline, as the server reads them. The
// first byte sets how the rest is cut into reads. Fed whole and fed in pieces, an echoing handler
// must give the same answers in the same order (interim "100 Continue" aside), nothing may follow
// the last answer, and the service's own routes, over a seeded in-memory store, answer the pieces too.
#include "client/store/VelaEntities.h"
#include "client/store/orm_Manager.h"
#include "tools/devservice/ExchangeService.h"
#include "tools/devservice/HttpPipeline.h"
#include "tools/devservice/SeedData.h"
#include "tools/devservice/ServiceRoutes.h"

#include <QDateTime>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

using namespace vela::devservice;

namespace {

constexpr QByteArrayView kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

HttpLimits SmallLimits() {
    HttpLimits limits;
    limits.maxHeaderBytes = 4096;
    limits.maxBodyBytes = 4096;
    return limits;
}

void NoLog(const QString&) {}

ServiceRoutes& Routes() {
    static const std::unique_ptr<ExchangeService> exchange = [] {
        vela::store::RegisterVelaObjects();
        vela::store::ORMManager().Start(QStringLiteral(":memory:"));
        CreateServiceTables();
        SeedIfEmpty(QStringLiteral(VELA_DEVSERVICE_SEED), {}, QDateTime::currentDateTime(), 1000);
        return std::make_unique<ExchangeService>(ServiceSettings{});
    }();
    static ServiceRoutes routes(*exchange, DownloadSettings{}, NoLog);
    return routes;
}

HttpResponse Echo(const HttpRequest& request) {
    HttpResponse response;
    response.contentType = "text/plain";
    response.body = request.method + ' ' + request.target + ' ' + request.version + '\n' + request.body;
    return response;
}

HttpResponse Refuse(int status, const QByteArray& reason) {
    HttpResponse response;
    response.status = status;
    response.body = reason;
    return response;
}

struct Transcript {
    QByteArray answers;  // the final answers, in order
    std::vector<HttpPipeline::After> afters;
};

// Feeds the pieces in turn; checks what no split may break and returns the final answers.
Transcript Run(HttpPipeline& pipeline, const std::vector<QByteArray>& pieces) {
    Transcript out;
    bool ended = false;
    for (const QByteArray& piece : pieces) {
        for (const HttpPipeline::Reply& reply : pipeline.Feed(piece)) {
            if (ended || !reply.bytes.startsWith("HTTP/1.1 ")) __builtin_trap();
            if (reply.bytes == kContinue) continue;
            out.answers += reply.bytes;
            out.afters.push_back(reply.after);
            ended = reply.after != HttpPipeline::After::KeepOpen;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const QByteArray input(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    const int longest = 1 + data[0] % 64;
    std::vector<QByteArray> pieces;
    for (qsizetype at = 0, i = 0; at < input.size(); ++i) {
        const qsizetype length = 1 + (data[0] / 64 + i * 7) % longest;
        pieces.push_back(input.mid(at, length));
        at += length;
    }

    HttpPipeline whole(Echo, Refuse, NoLog, SmallLimits());
    HttpPipeline split(Echo, Refuse, NoLog, SmallLimits());
    const Transcript once = Run(whole, {input});
    const Transcript inPieces = Run(split, pieces);
    if (once.answers != inPieces.answers || once.afters != inPieces.afters) __builtin_trap();

    HttpPipeline served([](const HttpRequest& r) { return Routes().Handle(r); },
                        [](int status, const QByteArray& reason) { return Routes().Reject(status, reason); },
                        NoLog, SmallLimits());
    Run(served, pieces);
    return 0;
}
