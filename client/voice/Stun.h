// STUN Binding request and response (RFC 5389; classic RFC 3489 answers are still read) as the SIP engine
// uses them to learn the public address of an account.
#pragma once

#include <string>
#include <string_view>

namespace vela::voice {

inline constexpr int kStunPort = 3478;

// The 12-byte transaction ID of an account's Binding Requests: its Call-ID characters at positions
// Length-12 to Length-1 (1-based), the 12 characters before the last one. Shorter Call-IDs give what there
// is of that range.
std::string StunTransactionIdFor(const std::string& callID);

// The 20-byte RFC 5389 Binding Request: type 0x0001, length 0, the magic cookie and the 12-byte
// transaction ID (transactionId padded or cut to 12 bytes); no attributes.
std::string BuildStunBindingRequest(std::string_view transactionId);

struct TStunBindingResponse {
    std::string transactionId;  // the 12 bytes after the magic cookie (the 16 after the length without one)
    std::string mappedAddress;  // dotted IPv4, empty when the answer names none
    int mappedPort = 0;
};

// True for a datagram that starts as a Binding Response (0x01 0x01) with a full header; fills result.
// The mapped address is taken from XOR-MAPPED-ADDRESS, or MAPPED-ADDRESS when the answer has no XOR form.
bool ParseStunBindingResponse(std::string_view datagram, TStunBindingResponse& result);

}  // namespace vela::voice
