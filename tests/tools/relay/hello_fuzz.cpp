// Fuzz target: the relay's greeting and reply parsers on arbitrary lines.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client/remote/sharing/RelayHello.h"

// Any line ParseHello accepts must format back to text that, with its last character cut off,
// parses to the same hello; a mismatch traps so the fuzzer keeps the input. ParseReply only needs
// to survive the line.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    if (const auto hello = vela::sharing::ParseHello(line)) {
        const std::string again = vela::sharing::FormatHello(*hello);
        if (vela::sharing::ParseHello(std::string_view(again).substr(0, again.size() - 1)) != hello)
            __builtin_trap();
    }
    (void)vela::sharing::ParseReply(line);
    return 0;
}
