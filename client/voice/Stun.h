// STUN Binding request and response (RFC 3489 / RFC 5389 binding) as the SIP engine uses them to learn
// the public address of an account.
#pragma once

#include <string>
#include <string_view>

namespace vela::voice {

inline constexpr int kStunPort = 3478;

// The account's Call-ID characters at positions Length-16 to Length-1 (1-based): the 16 characters before
// the last one. Shorter Call-IDs give what there is of that range.
std::string StunTransactionIdFor(const std::string& callID);

// The 28-byte Binding Request: type 0x0001, length 8, the 16-byte transaction ID (transactionId padded
// or cut to 16 bytes) and a CHANGE-REQUEST attribute with value 0.
std::string BuildStunBindingRequest(std::string_view transactionId);

struct TStunBindingResponse {
    std::string transactionId;  // bytes 5 to 20 of the datagram
    std::string mappedAddress;  // dotted IPv4, empty when the answer names none
    int mappedPort = 0;
};

// True for a datagram that starts as a Binding Response (0x01 0x01) with a full header; fills result.
// The mapped address is taken from MAPPED-ADDRESS, or XOR-MAPPED-ADDRESS when that is the only one.
bool ParseStunBindingResponse(std::string_view datagram, TStunBindingResponse& result);

}  // namespace vela::voice
