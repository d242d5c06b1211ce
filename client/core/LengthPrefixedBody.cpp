/*
 * Splits a length-prefixed body into its 4-byte little-endian prefix and its payload, and reads
 * single response header lines. TLengthPrefixedBody keeps the partial prefix, the announced length
 * N and the payload count between calls, so Feed must receive the pieces in the order they arrive.
 * Each piece goes to the prefix until 4 bytes are in, and the rest of it is payload. The header
 * helpers are separate and keep no state.
 */
#include "client/core/LengthPrefixedBody.h"

#include <algorithm>
#include <cstring>

namespace vela::core {

// Byte 0 is the lowest: bytes 10 00 00 00 give 16, and 00 01 00 00 give 256.
std::optional<std::uint32_t> DecodeLengthPrefix(const char* data, std::size_t size) {
    if (size < 4) return std::nullopt;
    const auto* b = reinterpret_cast<const unsigned char*>(data);
    return std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) |
           (std::uint32_t(b[3]) << 24);
}

// The prefix may be split across pieces. With a 1-byte piece and then a 5-byte one, the first
// gives at=1 and returns nothing. The second copies 3 bytes (at=3), completes the prefix and hands
// out the remaining 2 bytes.
TLengthPrefixedBody::TSlice TLengthPrefixedBody::Feed(const char* data, std::size_t size) {
    std::size_t at = 0;
    if (FHeadSize < 4) {
        at = std::min(size, 4 - FHeadSize);
        if (at > 0) std::memcpy(FHead + FHeadSize, data, at);
        FHeadSize += at;
        if (FHeadSize < 4) return {};
        FAnnounced = *DecodeLengthPrefix(reinterpret_cast<const char*>(FHead), 4);
    }
    // at >= size means the piece ended exactly with the prefix. When N is 0, every later piece is
    // skipped and Received stays 0.
    if (FAnnounced == 0 || at >= size) return {};  // nothing announced: the rest is ignored
    std::size_t take = size - at;
    // Drop limits the slice to what is still owed. With N=10, 8 received and a 5-byte piece, take
    // is 2. With Keep, Received can grow past N.
    if (FBeyond == TBeyond::Drop)
        take = static_cast<std::size_t>(
            std::min<std::uint64_t>(take, FAnnounced - std::min<std::uint64_t>(FReceived, FAnnounced)));
    FReceived += take;
    return take > 0 ? TSlice{data + at, take} : TSlice{};
}

std::optional<QByteArray> HeaderValue(const QByteArray& line, const char* name) {
    const qsizetype colon = line.indexOf(':');
    // A colon at position 0 or no colon at all means no header name. " x-sig : abc " asked for
    // "X-Sig" gives "abc".
    if (colon <= 0 || line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) != 0) return std::nullopt;
    return line.mid(colon + 1).trimmed();
}

std::optional<QByteArray> Base64HeaderValue(const QByteArray& line, const char* name) {
    const std::optional<QByteArray> value = HeaderValue(line, name);
    if (!value) return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(*value, QByteArray::AbortOnBase64DecodingErrors);
    // A header that is present but fails to decode gives an empty value, not nullopt. This keeps
    // "bad value" apart from "another header".
    return decoded ? decoded.decoded : QByteArray();
}

}  // namespace vela::core
