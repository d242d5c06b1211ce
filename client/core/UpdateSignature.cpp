#include "client/core/UpdateSignature.h"

#include <openssl/evp.h>

#include <memory>

#ifndef VELA_UPDATE_PUBLIC_KEY
#error "VELA_UPDATE_PUBLIC_KEY (Base64 of the release signing key) must be defined by the build"
#endif

namespace vela::core {

namespace {

constexpr int kKeyBytes = 32;
constexpr int kSignatureBytes = 64;

QByteArray DecodeKey(const QString& text) {
    const auto decoded =
        QByteArray::fromBase64Encoding(text.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != kKeyBytes) return {};
    return decoded.decoded;
}

}  // namespace

QByteArray BuiltInUpdateKey() {
    return DecodeKey(QStringLiteral(VELA_UPDATE_PUBLIC_KEY));
}

QByteArray UpdatePublicKey(const QString& setting) {
    if (!setting.trimmed().isEmpty()) return DecodeKey(setting);
    const QString fromEnvironment = qEnvironmentVariable(kUpdateKeyEnv);
    return fromEnvironment.trimmed().isEmpty() ? BuiltInUpdateKey() : DecodeKey(fromEnvironment);
}

bool VerifyUpdateSignature(const QByteArray& data, const QByteArray& signature, const QByteArray& publicKey) {
    if (signature.size() != kSignatureBytes || publicKey.size() != kKeyBytes) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(publicKey.constData()), kKeyBytes),
        EVP_PKEY_free);
    if (!key) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            kSignatureBytes, reinterpret_cast<const unsigned char*>(data.constData()),
                            static_cast<size_t>(data.size())) == 1;
}

}  // namespace vela::core
