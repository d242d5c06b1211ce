// PackageSignature: Ed25519 through OpenSSL 3.
#include "client/store/PackageSignature.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cctype>
#include <cstring>
#include <memory>

namespace vela::store {

namespace {

// The publisher's key. Its private half never leaves the publisher's signing host.
constexpr char kDefaultPublicKeyHex[] = "c50326a98bb763576725a7e36cecaa9270a7784732465f3e2b70701e3f569c91";

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

PKey ReadPrivateKey(const QByteArray& pem) {
    BIO* bio = BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size()));
    // No passphrase callback is given, so the PEM is read without any passphrase. The BIO is freed
    // before the check, so neither outcome leaks it.
    PKey key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr), EVP_PKEY_free);
    BIO_free(bio);
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        throw TPackageError("the package signing key is not an Ed25519 private key");
    return key;
}

// 64 hex digits, nothing else (fromHex alone would skip stray characters).
QByteArray DecodeKey(const QByteArray& hex) {
    // Bad input gives an empty array, which VerifyPackageSignature then refuses by its 32-byte
    // check.
    if (hex.size() != 64) return {};
    for (const char c : hex)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
    return QByteArray::fromHex(hex);
}

}  // namespace

QByteArray PackagePublicKey(const QString& setting) {
    QByteArray hex = setting.trimmed().toLatin1();
    // A setting with any text is used even when malformed. Its key decodes empty and every
    // verification then fails, rather than falling back to the environment or the built-in key.
    if (hex.isEmpty()) hex = qgetenv(kPackageKeyEnv).trimmed();
    if (hex.isEmpty()) hex = kDefaultPublicKeyHex;
    return DecodeKey(hex);
}

std::optional<SignedPackage> SplitSignedPackage(const QByteArray& package) {
    const int marker = static_cast<int>(std::strlen(kPackageSignatureMarker));
    // The layout is archive, then kPackageSignatureSize bytes of signature, then the marker at the
    // very end. Anything too short or lacking the marker is not a signed package.
    if (package.size() < marker + kPackageSignatureSize || !package.endsWith(kPackageSignatureMarker))
        return std::nullopt;
    const qsizetype archiveSize = package.size() - marker - kPackageSignatureSize;
    return SignedPackage{package.left(archiveSize), package.mid(archiveSize, kPackageSignatureSize)};
}

bool VerifyPackageSignature(const QByteArray& archive, const QByteArray& signature,
                            const QByteArray& publicKey) {
    // 32 bytes is the size of a raw Ed25519 public key; sizes are checked before OpenSSL sees the
    // data.
    if (publicKey.size() != 32 || signature.size() != kPackageSignatureSize) return false;
    PKey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                         reinterpret_cast<const unsigned char*>(publicKey.constData()), 32),
             EVP_PKEY_free);
    MdCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 takes no digest (hence nullptr) and is verified in one shot. Every failure returns
    // false instead of throwing, so the caller cannot tell a bad key from a bad signature.
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Only 1 means valid; 0 (mismatch) and negative values (errors) both give false.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            signature.size(), reinterpret_cast<const unsigned char*>(archive.constData()),
                            archive.size()) == 1;
}

QByteArray SignPackage(const QByteArray& archive, const QByteArray& privateKeyPem) {
    PKey key = ReadPrivateKey(privateKeyPem);
    MdCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    QByteArray signature(kPackageSignatureSize, '\0');
    // On entry, size tells OpenSSL how big the buffer is.
    size_t size = signature.size();
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(archive.constData()), archive.size()) != 1)
        throw TPackageError("the package could not be signed");
    // The result is the exact layout SplitSignedPackage takes apart.
    return archive + signature + QByteArray(kPackageSignatureMarker);
}

QByteArray PackagePublicKeyOf(const QByteArray& privateKeyPem) {
    PKey key = ReadPrivateKey(privateKeyPem);
    // The raw 32 bytes are in the same form that PackagePublicKey decodes from hex, so the two can
    // be compared directly.
    QByteArray raw(32, '\0');
    size_t size = raw.size();
    EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(raw.data()), &size);
    return raw;
}

QByteArray NewPackageSigningKey() {
    PKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free);
    if (!key) throw TPackageError("no Ed25519 key could be made");
    BIO* bio = BIO_new(BIO_s_mem());
    // No cipher is given, so the key is written unencrypted, which ReadPrivateKey can read back
    // without a passphrase.
    PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // The data points into the BIO's own buffer, so QByteArray copies it before BIO_free releases
    // the buffer.
    QByteArray pem(data, size);
    BIO_free(bio);
    return pem;
}

}  // namespace vela::store
