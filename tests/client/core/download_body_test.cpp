// The length-prefixed download body read in every way the transport may cut it: in two pieces at
// each byte offset and one byte at a time, with bytes beyond the announced length kept (program
// and package downloads) or dropped (chat files); and the signature header line.
#include "client/core/LengthPrefixedBody.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vela::core {
namespace {

using TBeyond = TLengthPrefixedBody::TBeyond;

// Builds the 4-byte length prefix, low byte first: Prefix(0x0102) gives the bytes 02 01 00 00,
// which the "little-endian" case reads back as 258 announced.
std::string Prefix(std::uint32_t n) {
    return std::string{char(n & 0xFF), char((n >> 8) & 0xFF), char((n >> 16) & 0xFF), char(n >> 24)};
}

// The outcome of one reading: every slice handed out, joined, plus the reader's final head,
// complete and announced state.
struct Read {
    std::string payload;
    bool head = false, complete = false;
    std::uint32_t announced = 0;
};

// Feeds the body as consecutive pieces ending at each cut, then one last piece up to the body's
// end. For example, cuts {2} on a 9-byte body feed [0,2) then [2,9). Cuts must ascend within the
// body, and a cut at 0 or at the end yields an empty piece.
Read ReadPieces(TBeyond beyond, const std::string& body, const std::vector<std::size_t>& cuts) {
    TLengthPrefixedBody reader(beyond);
    Read r;
    std::size_t at = 0;
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
        const std::size_t end = i < cuts.size() ? cuts[i] : body.size();
        const auto slice = reader.Feed(body.data() + at, end - at);
        // A slice with no data is appended from "" so that append never reads a null pointer.
        r.payload.append(slice.data ? slice.data : "", slice.size);
        at = end;
    }
    r.head = reader.HeadComplete();
    r.complete = reader.Complete();
    r.announced = reader.Announced();
    // However the body was cut, the reader's count of received bytes must equal the payload it
    // handed out.
    EXPECT_EQ(reader.Received(), r.payload.size());
    return r;
}

// A zero prefix completes the head but never the body, and hands out nothing even when kept. The
// largest prefix, 0xFFFFFFFF, must come back as an unsigned 32-bit value.
TEST(DownloadBody, EveryCutGivesThePayloadOfTheWholeBody) {
    const struct {
        const char* name;
        std::string body;
        bool head;
        std::uint32_t announced;
        std::string kept, dropped;
        bool complete;
    } cases[] = {
        {"empty", "", false, 0, "", "", false},
        {"three-bytes", "\x05\x00\x00", false, 0, "", "", false},
        {"zero-length-ignores-the-rest", Prefix(0) + "abc", true, 0, "", "", false},
        {"exact", Prefix(5) + "hello", true, 5, "hello", "hello", true},
        {"short", Prefix(10) + "hello", true, 10, "hello", "hello", false},
        {"longer-than-announced", Prefix(3) + "abcdef", true, 3, "abcdef", "abc", true},
        {"little-endian", Prefix(0x0102) + std::string(0x0102, 'z'), true, 0x0102, std::string(0x0102, 'z'),
         std::string(0x0102, 'z'), true},
        {"largest-length", Prefix(0xFFFFFFFFu) + "x", true, 0xFFFFFFFFu, "x", "x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The empty cut list reads the whole body as one piece.
        std::vector<std::vector<std::size_t>> cuts{{}};
        for (std::size_t at = 0; at <= c.body.size(); ++at)
            cuts.push_back({at});
        std::vector<std::size_t> everyByte;
        // One-byte pieces, which are the same as no cut for bodies of zero or one byte.
        for (std::size_t at = 1; at < c.body.size(); ++at)
            everyByte.push_back(at);
        cuts.push_back(everyByte);
        for (const auto& cut : cuts) {
            SCOPED_TRACE(cut.size() == 1 ? "cut at " + std::to_string(cut[0])
                                         : "pieces " + std::to_string(cut.size()));
            for (TBeyond beyond : {TBeyond::Keep, TBeyond::Drop}) {
                const Read r = ReadPieces(beyond, c.body, cut);
                EXPECT_EQ(r.payload, beyond == TBeyond::Keep ? c.kept : c.dropped);
                EXPECT_EQ(r.head, c.head);
                EXPECT_EQ(r.announced, c.announced);
                EXPECT_EQ(r.complete, c.complete);
            }
        }
    }
}

// The header name matches regardless of case, and spaces around the colon and the value are
// allowed, as is a missing CRLF. A value that is absent or not base64 is still found, but it is
// empty.
TEST(DownloadBody, SignatureHeaderLine) {
    const struct {
        const char* line;
        bool found;
        const char* value;
    } cases[] = {
        {"X-Vela-Signature: c2lnbmF0dXJl\r\n", true, "signature"},
        {"x-vela-signature:c2lnbmF0dXJl", true, "signature"},
        {"X-Vela-Signature :  c2lnbmF0dXJl  \r\n", true, "signature"},
        {"X-Vela-Signature: not base64!\r\n", true, ""},
        {"X-Vela-Signature:\r\n", true, ""},
        {"X-Vela-Signatures: c2lnbmF0dXJl\r\n", false, ""},
        {"Content-Length: 12\r\n", false, ""},
        {": c2lnbmF0dXJl\r\n", false, ""},
        {"HTTP/1.1 200 OK\r\n", false, ""},
    };
    for (const auto& c : cases) {
        // has_value reports only that the header name matched, not that its value decoded.
        const auto value = Base64HeaderValue(c.line, "X-Vela-Signature");
        EXPECT_EQ(value.has_value(), c.found) << c.line;
        if (value) {
            EXPECT_EQ(*value, QByteArray(c.value)) << c.line;
        }
    }
}

}  // namespace
}  // namespace vela::core
