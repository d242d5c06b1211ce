// MD5 (RFC 1321, from the crypto library) and the SIP digest access response (RFC 2617).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vela::voice {

using TMd5Digest = std::array<std::uint8_t, 16>;

// MD5 of the bytes of Text (single-byte text: the bytes are hashed as they are).
TMd5Digest MD5String(std::string_view Text);
// The 16-byte digest as 32 lower-case hexadecimal digits.
std::string MD5DigestToStr(const TMd5Digest& Digest);
// md(s) = MD5DigestToStr(MD5String(s)).
std::string md(std::string_view s);

// The digest response of RFC 2617 as the phone computes it:
//   uri  = sip:{User}@{Server}, or sip:{Server} when User is empty
//   HA1  = md({UserName}:{Realm}:{Password})
//   HA2  = md({Method}:{uri}:{md(Body)}) when Qop is exactly "auth-int", else md({Method}:{uri})
//   resp = md({HA1}:{Nonce}:00000001:{CNonce}:{Qop}:{HA2}) when Qop is set, else md({HA1}:{Nonce}:{HA2})
std::string AutResponse(std::string_view Method, std::string_view User, std::string_view Server,
                        std::string_view UserName, std::string_view Realm, std::string_view Password,
                        std::string_view Qop, std::string_view Nonce, std::string_view CNonce,
                        std::string_view Body);

// The same computation over a request-URI given whole; the builders hash the URI they write into
// the Authorization line, so the two always agree.
std::string AutResponseForUri(std::string_view Method, std::string_view Uri, std::string_view UserName,
                              std::string_view Realm, std::string_view Password, std::string_view Qop,
                              std::string_view Nonce, std::string_view CNonce, std::string_view Body);

}  // namespace vela::voice
