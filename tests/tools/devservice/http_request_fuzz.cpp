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
        if (result.consumed > input.size()) __builtin_trap();
    }
    return 0;
}
