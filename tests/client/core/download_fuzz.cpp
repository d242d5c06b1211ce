// Fuzz target: the length-prefixed download body and its signature header. The first input byte
// picks how the rest is cut into pieces (as the transport may deliver it); whatever the cut, both
// readers (beyond N kept, beyond N dropped) must hand out exactly the payload that reading the whole
// body at once gives. The input read as a header line must decode the same after a round trip.
#include "client/core/LengthPrefixedBody.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using vela::core::TLengthPrefixedBody;

namespace {

std::string ReadInPieces(TLengthPrefixedBody& body, const char* data, std::size_t size, std::uint32_t seed) {
    std::string payload;
    std::size_t at = 0;
    while (at < size) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t piece = std::min<std::size_t>(size - at, (seed >> 16) % 9);  // 0..8, empty too
        const TLengthPrefixedBody::TSlice slice = body.Feed(data + at, piece);
        if (slice.size > 0 && (slice.data < data + at || slice.data + slice.size > data + at + piece))
            std::abort();  // a slice points outside the piece it came from
        payload.append(slice.data ? slice.data : "", slice.size);
        at += piece;
    }
    return payload;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    if (size > 0) {
        const char* bodyBytes = text + 1;
        const std::size_t bodySize = size - 1;
        const auto n = vela::core::DecodeLengthPrefix(bodyBytes, bodySize);
        const std::string after = bodySize > 4 ? std::string(bodyBytes + 4, bodySize - 4) : std::string();
        const std::string whole = n && *n > 0 ? after : std::string();
        const std::string cut = whole.substr(0, n ? *n : 0);
        for (auto beyond : {TLengthPrefixedBody::TBeyond::Keep, TLengthPrefixedBody::TBeyond::Drop}) {
            TLengthPrefixedBody body(beyond);
            const std::string got = ReadInPieces(body, bodyBytes, bodySize, data[0]);
            const std::string& want = beyond == TLengthPrefixedBody::TBeyond::Keep ? whole : cut;
            if (got != want || body.Received() != want.size()) std::abort();
            if (body.HeadComplete() != n.has_value() || body.Announced() != n.value_or(0)) std::abort();
            if (body.Complete() != (n && *n > 0 && whole.size() >= *n)) std::abort();
        }
    }

    const QByteArray line = QByteArray::fromRawData(text, static_cast<qsizetype>(size));
    if (const auto value = vela::core::Base64HeaderValue(line, "X-Vela-Signature")) {
        const auto again = vela::core::Base64HeaderValue("x-vela-signature: " + value->toBase64() + "\r\n",
                                                         "X-Vela-Signature");
        if (!again || *again != *value) std::abort();
    }
    return 0;
}
