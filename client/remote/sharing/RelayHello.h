// The relay's greeting: one text line each way before the relay starts piping bytes between the pair.
//   side → relay:  "VELA-RELAY 1 SHARE <session> <code>\n"  or  "... VIEW <session> <code>\n"
//   relay → side:  "WAIT\n" (sharer registered), "OK\n" (paired; the pipe starts), "NO <reason>\n"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vela::sharing {

enum class RelayRole { Share, View };

struct RelayHello {
    RelayRole role = RelayRole::Share;
    std::int32_t session = 0;
    std::string code;  // digits only, 1 to 16 of them
    bool operator==(const RelayHello&) const = default;
};

enum class RelayReplyKind { Wait, Ok, No };

struct RelayReply {
    RelayReplyKind kind = RelayReplyKind::No;
    std::string reason;  // only with No
    bool operator==(const RelayReply&) const = default;
};

// Longest greeting line either side accepts, newline included.
inline constexpr std::size_t kRelayMaxLine = 128;

std::string FormatHello(const RelayHello& hello);
// The line without its newline; nullopt when it is not a well-formed greeting.
std::optional<RelayHello> ParseHello(std::string_view line);

std::string FormatReply(const RelayReply& reply);
std::optional<RelayReply> ParseReply(std::string_view line);

// Keeps only the digits of an access code as the user sees it ("47 12 85" → "471285").
std::string CodeDigits(std::string_view code);

}  // namespace vela::sharing
