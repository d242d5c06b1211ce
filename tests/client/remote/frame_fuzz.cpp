// Fuzz target: frame reassembly over arbitrary chunking, then payload decoding. A decoded value
// written back must read back to the same bytes (the writer's form is a fixed point).
#include "client/remote/CommandChannelFrame.h"
#include "client/remote/VariantArrayFormat.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace vela::remote;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the chunk size the stream is fed in (1..256 bytes).
    const size_t chunk = size_t(data[0]) + 1;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;

    TFrameReader reader(1 << 20);
    std::vector<TPacket> packets;
    for (size_t at = 0; at < length; at += chunk) {
        const size_t n = std::min(chunk, length - at);
        if (reader.Feed(bytes + at, int64_t(n), packets) == TFrameReader::TResult::frBadLength) break;
    }
    // The raw input is also tried as a bare payload.
    TPacket whole;
    whole.Payload = QByteArray(bytes, qsizetype(length));
    packets.push_back(whole);

    for (const TPacket& packet : packets) {
        try {
            const TVariant value = GetSA(packet.Payload.constData(), packet.Payload.size());
            const QByteArray once = SerializeSA(value);
            const QByteArray twice = SerializeSA(GetSA(once.constData(), once.size()));
            if (once != twice) std::abort();
        } catch (const ESerializeError&) {
        }
    }
    return 0;
}
