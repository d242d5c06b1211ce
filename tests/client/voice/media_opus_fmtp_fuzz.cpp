// Fuzz target: any bytes as the parameters of a far end's Opus a=fmtp line must parse without a
// crash into values inside the ranges the encoder is set up with.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "client/voice/OpusFmtp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const vela::voice::TOpusFmtp fmtp =
        vela::voice::ParseOpusFmtp(std::string_view(reinterpret_cast<const char*>(data), size));
    if (fmtp.maxPlaybackRate < 8000 || fmtp.maxPlaybackRate > 48000) std::abort();
    if (fmtp.spropMaxCaptureRate < 8000 || fmtp.spropMaxCaptureRate > 48000) std::abort();
    if (fmtp.maxAverageBitrate != 0 && (fmtp.maxAverageBitrate < 6000 || fmtp.maxAverageBitrate > 510000))
        std::abort();
    return 0;
}
