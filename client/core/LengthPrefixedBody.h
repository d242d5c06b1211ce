// The body of a length-prefixed download from the data service: a 4-byte little-endian length N,
// then the payload; and the signature header that comes with it. I/O-free: the transport feeds the
// body in whatever pieces it arrives in and is told which bytes of each piece are payload.
#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vela::core {

class TLengthPrefixedBody {
public:
    // Program and package downloads take bytes beyond N as payload too; a chat file is cut at N.
    enum class TBeyond { Keep, Drop };
    struct TSlice {
        const char* data = nullptr;
        std::size_t size = 0;
    };

    explicit TLengthPrefixedBody(TBeyond beyond) : FBeyond(beyond) {}

    // The payload bytes within the next piece of the body: none while the prefix is incomplete or
    // when N is 0, and none beyond N when they are dropped.
    TSlice Feed(const char* data, std::size_t size);

    bool HeadComplete() const { return FHeadSize == 4; }
    std::uint32_t Announced() const { return FAnnounced; }  // N; 0 until the prefix is complete
    std::uint64_t Received() const { return FReceived; }    // payload bytes handed out so far
    // The prefix is in, N > 0 and at least N payload bytes have arrived.
    bool Complete() const { return HeadComplete() && FAnnounced > 0 && FReceived >= FAnnounced; }

private:
    TBeyond FBeyond;
    unsigned char FHead[4] = {};
    std::size_t FHeadSize = 0;
    std::uint32_t FAnnounced = 0;
    std::uint64_t FReceived = 0;
};

// N of the first bytes of a body; nothing while fewer than 4 have arrived.
std::optional<std::uint32_t> DecodeLengthPrefix(const char* data, std::size_t size);

// The decoded value of a response header line "Name: Base64" when it is the named header (compared
// without regard to case); nothing for another header, and an empty value for one that is not Base64.
std::optional<QByteArray> Base64HeaderValue(const QByteArray& line, const char* name);
// The trimmed value of a header line "Name: value" (name compared ignoring case); none for another.
std::optional<QByteArray> HeaderValue(const QByteArray& line, const char* name);

}  // namespace vela::core
