/*
 * Keeps the service's Ed25519 update key as PEM text in the data folder and signs program updates
 * with it through OpenSSL. InFolder is the way to get a signer: it loads the key file or generates
 * and writes a new one, derives the raw public key and rewrites the Base64 public file on every
 * start. Sign parses the stored PEM again on each call, so a signer holds only byte arrays and no
 * OpenSSL object. Failures at any step surface as std::runtime_error.
 */
#include "tools/devservice/UpdateSigning.h"

#include <QDir>
#include <QFile>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <stdexcept>

namespace vela::devservice {

namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Yields an empty pointer when the buffer cannot be wrapped or the PEM holds no private key;
// callers turn that into an exception. The memory BIO reads pem in place, so pem must outlive it,
// which holds within this call.
PKey ReadKey(const QByteArray& pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())), BIO_free);
    return PKey(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
}

QByteArray NewKeyPem() {
    PKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!key || !bio ||
        PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw std::runtime_error("cannot make the update signing key");
    // data points into the BIO's own buffer and is copied into the QByteArray before the BIO is
    // freed.
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, static_cast<qsizetype>(size));
}

}  // namespace

UpdateSigner UpdateSigner::InFolder(const QString& dataDir) {
    const QDir dir(dataDir);
    QFile keyFile(dir.filePath(QStringLiteral("update-signing.key")));
    UpdateSigner signer;
    if (keyFile.open(QIODevice::ReadOnly)) {
        signer.FPrivatePem = keyFile.readAll();
    } else {
        signer.FPrivatePem = NewKeyPem();
        // NewOnly makes the open fail when the file exists but could not be read above, so an
        // existing key is never overwritten; owner-only mode is set before any key byte is
        // written.
        if (!keyFile.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
            !keyFile.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
            keyFile.write(signer.FPrivatePem) != signer.FPrivatePem.size())
            throw std::runtime_error("cannot write the update signing key");
    }
    PKey key = ReadKey(signer.FPrivatePem);
    unsigned char raw[32];
    size_t rawSize = sizeof raw;
    // An Ed25519 public key is exactly 32 bytes; any other size is treated as an unreadable key.
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), raw, &rawSize) != 1 || rawSize != sizeof raw)
        throw std::runtime_error("the update signing key cannot be read");
    signer.FPublicBase64 = QByteArray(reinterpret_cast<const char*>(raw), sizeof raw).toBase64();
    QFile pubFile(dir.filePath(QStringLiteral("update-signing.pub")));
    // Truncate rewrites the public file on every start, so it always matches the key just loaded.
    if (!pubFile.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        pubFile.write(signer.FPublicBase64 + '\n') < 0)
        throw std::runtime_error("cannot write the update signing public key");
    return signer;
}

// Ed25519 takes no separate digest, hence the null digest type and the one-shot EVP_DigestSign
// over the whole buffer; on success size comes back as the 64 bytes of the signature.
QByteArray UpdateSigner::Sign(const QByteArray& data) const {
    PKey key = ReadKey(FPrivatePem);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char signature[64];
    size_t size = sizeof signature;
    if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature, &size, reinterpret_cast<const unsigned char*>(data.constData()),
                       static_cast<size_t>(data.size())) != 1)
        throw std::runtime_error("cannot sign the program update");
    return QByteArray(reinterpret_cast<const char*>(signature), static_cast<qsizetype>(size));
}

}  // namespace vela::devservice
