// The relay's greeting lines: building and strict parsing, no I/O.
#include "client/remote/sharing/RelayHello.h"

#include <charconv>
#include <vector>

namespace vela::sharing {

namespace {

constexpr std::string_view kMagic = "VELA-RELAY";
constexpr std::string_view kVersion = "1";
constexpr std::size_t kMaxCode = 16;

std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t start = 0;
    while (start <= line.size()) {
        const std::size_t space = line.find(' ', start);
        const std::size_t end = space == std::string_view::npos ? line.size() : space;
        words.push_back(line.substr(start, end - start));
        if (space == std::string_view::npos) break;
        start = space + 1;
    }
    return words;
}

bool AllDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

bool PrintableReason(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    return true;
}

}  // namespace

std::string FormatHello(const RelayHello& hello) {
    return std::string(kMagic) + " " + std::string(kVersion) + " " +
           (hello.role == RelayRole::Share ? "SHARE " : "VIEW ") + std::to_string(hello.session) + " " +
           hello.code + "\n";
}

std::optional<RelayHello> ParseHello(std::string_view line) {
    const auto words = Words(line);
    if (words.size() != 5 || words[0] != kMagic || words[1] != kVersion) return std::nullopt;
    RelayHello hello;
    if (words[2] == "SHARE") {
        hello.role = RelayRole::Share;
    } else if (words[2] == "VIEW") {
        hello.role = RelayRole::View;
    } else {
        return std::nullopt;
    }
    const std::string_view number = words[3];
    if (number.empty() || number.size() > 11) return std::nullopt;
    const std::size_t digitsFrom = number[0] == '-' ? 1 : 0;
    if (!AllDigits(number.substr(digitsFrom))) return std::nullopt;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), hello.session);
    if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
    if (!AllDigits(words[4]) || words[4].size() > kMaxCode) return std::nullopt;
    hello.code = std::string(words[4]);
    return hello;
}

std::string FormatReply(const RelayReply& reply) {
    switch (reply.kind) {
        case RelayReplyKind::Wait:
            return "WAIT\n";
        case RelayReplyKind::Ok:
            return "OK\n";
        case RelayReplyKind::No:
            break;
    }
    return "NO " + reply.reason + "\n";
}

std::optional<RelayReply> ParseReply(std::string_view line) {
    if (line == "WAIT") return RelayReply{RelayReplyKind::Wait, {}};
    if (line == "OK") return RelayReply{RelayReplyKind::Ok, {}};
    if (line.starts_with("NO ") && line.size() > 3 && PrintableReason(line.substr(3)))
        return RelayReply{RelayReplyKind::No, std::string(line.substr(3))};
    return std::nullopt;
}

std::string CodeDigits(std::string_view code) {
    std::string digits;
    for (char c : code)
        if (c >= '0' && c <= '9') digits += c;
    return digits;
}

}  // namespace vela::sharing
