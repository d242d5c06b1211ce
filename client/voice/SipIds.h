// SIP identifiers: GUID texts, Via branches, tags, Call-IDs and client nonces from one seedable source.
#pragma once

#include <cstdint>
#include <string>

namespace vela::voice {

// A new random GUID as 32 upper-case hexadecimal digits, without braces or dashes.
std::string NewStrGuid();
// "z9hG4bK" followed by the first 10 characters of a new NewStrGuid (17 characters).
std::string GenerateBranch();
// The first 9 characters of a new NewStrGuid.
std::string GenerateTag();
// A new Call-ID: a whole NewStrGuid.
std::string GenerateCallID();
// A new client nonce: md of a new NewStrGuid (32 lower-case hexadecimal digits).
std::string GenerateCNonce();

// Makes every generator above follow a fixed sequence (tests pin identifiers with it).
void SeedSipIds(std::uint64_t seed);
// Back to an unpredictable sequence seeded from the system's random device (the default).
void ReseedSipIdsRandomly();

}  // namespace vela::voice
