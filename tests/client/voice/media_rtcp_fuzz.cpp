// Fuzz target for the far end's RTCP: any datagram through the compound parser and a call's reporter;
// what parses must survive being written out and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "client/voice/RtcpPacket.h"
#include "client/voice/RtcpReporter.h"

using namespace vela::voice;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto compound = ParseRtcpCompound(data, size);
    if (!compound || !compound->report) return 0;
    TRtcpReporter reporter(
        0x01020304, "fuzz", 0, [] { return 0.5; }, 0);
    reporter.Read(*compound, 1000);
    (void)RtcpQualityText(reporter.Quality());
    if (compound->report->blocks.size() > size_t(kRtcpMaxBlocks)) return 0;
    // Our compound carries the reporter's XR only, and only with a block in it.
    std::optional<TRtcpExtendedReport> extended = compound->extended;
    if (extended && (extended->Empty() || extended->ssrc != compound->report->ssrc)) extended.reset();
    if (extended && extended->dlrr.size() > 0xFFFF / 3) return 0;
    const auto again =
        BuildRtcpCompound(*compound->report, compound->cname, false, extended ? &*extended : nullptr);
    auto reread = ParseRtcpCompound(again.data(), again.size());
    if (!reread || reread->report != compound->report || reread->cname != compound->cname ||
        reread->extended != extended)
        std::abort();
    return 0;
}
