// Fuzz target: the service's HTTP request parser on arbitrary bytes, with small limits.
#include "tools/devservice/HttpMessage.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vela::devservice::HttpLimits limits;
    limits.maxHeaderBytes = 4096;
    limits.maxBodyBytes = 4096;
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto result = vela::devservice::ParseHttpRequest(input, limits);
    if (result.state == vela::devservice::HttpParseState::Complete) {
        (void)result.request.path();
        (void)result.request.header("content-length");
        // The client's Connection header decides whether the reply keeps the connection open.
        const bool keepAlive = vela::devservice::WantsKeepAlive(result.request);
        vela::devservice::HttpResponse response;
        response.body = result.request.body;
        const QByteArray reply = vela::devservice::SerializeHttpResponse(response, keepAlive);
        if (!reply.contains(keepAlive ? "Connection: keep-alive" : "Connection: close")) __builtin_trap();
        if (result.consumed > input.size()) __builtin_trap();
    }
    return 0;
}
