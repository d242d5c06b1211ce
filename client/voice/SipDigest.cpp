// MD5 through OpenSSL's EVP interface and the RFC 2617 digest response.
#include "client/voice/SipDigest.h"

#include <openssl/evp.h>

namespace vela::voice {

TMd5Digest MD5String(std::string_view Text) {
    TMd5Digest digest{};
    unsigned int length = 0;
    EVP_Digest(Text.data(), Text.size(), digest.data(), &length, EVP_md5(), nullptr);
    return digest;
}

std::string MD5DigestToStr(const TMd5Digest& Digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text(32, '0');
    for (std::size_t i = 0; i < Digest.size(); ++i) {
        text[2 * i] = kHex[Digest[i] >> 4];
        text[2 * i + 1] = kHex[Digest[i] & 0xF];
    }
    return text;
}

std::string md(std::string_view s) {
    return MD5DigestToStr(MD5String(s));
}

namespace {

std::string Join(std::initializer_list<std::string_view> parts) {
    std::string text;
    bool first = true;
    for (std::string_view part : parts) {
        if (!first) text += ':';
        text += part;
        first = false;
    }
    return text;
}

}  // namespace

std::string AutResponseForUri(std::string_view Method, std::string_view Uri, std::string_view UserName,
                              std::string_view Realm, std::string_view Password, std::string_view Qop,
                              std::string_view Nonce, std::string_view CNonce, std::string_view Body) {
    const std::string ha1 = md(Join({UserName, Realm, Password}));
    const std::string ha2 = Qop == "auth-int" ? md(Join({Method, Uri, md(Body)})) : md(Join({Method, Uri}));
    if (!Qop.empty()) return md(Join({ha1, Nonce, "00000001", CNonce, Qop, ha2}));
    return md(Join({ha1, Nonce, ha2}));
}

std::string AutResponse(std::string_view Method, std::string_view User, std::string_view Server,
                        std::string_view UserName, std::string_view Realm, std::string_view Password,
                        std::string_view Qop, std::string_view Nonce, std::string_view CNonce,
                        std::string_view Body) {
    std::string uri = "sip:";
    if (!User.empty()) {
        uri += User;
        uri += '@';
    }
    uri += Server;
    return AutResponseForUri(Method, uri, UserName, Realm, Password, Qop, Nonce, CNonce, Body);
}

}  // namespace vela::voice
