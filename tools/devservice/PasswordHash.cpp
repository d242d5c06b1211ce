// PasswordHash: PBKDF2-HMAC-SHA256 through OpenSSL, compared in constant time.
#include "tools/devservice/PasswordHash.h"

#include <QByteArray>
#include <QStringList>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace vela::devservice {

namespace {

constexpr char kScheme[] = "pbkdf2-sha256";
constexpr int kHashBytes = 32;
constexpr int kMaxIterations = 10000000;

QByteArray Derive(const QString& password, const QByteArray& salt, int iterations) {
    const QByteArray secret = password.toUtf8();
    QByteArray out(kHashBytes, '\0');
    if (PKCS5_PBKDF2_HMAC(secret.constData(), static_cast<int>(secret.size()),
                          reinterpret_cast<const unsigned char*>(salt.constData()),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(), kHashBytes,
                          reinterpret_cast<unsigned char*>(out.data())) != 1)
        throw std::runtime_error("PBKDF2 failed");
    return out;
}

}  // namespace

QString HashPassword(const QString& password, int iterations) {
    QByteArray salt(16, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), static_cast<int>(salt.size())) != 1)
        throw std::runtime_error("no random bytes for a salt");
    return QStringLiteral("%1$%2$%3$%4")
        .arg(QLatin1String(kScheme))
        .arg(iterations)
        .arg(QString::fromLatin1(salt.toBase64()),
             QString::fromLatin1(Derive(password, salt, iterations).toBase64()));
}

bool IsPasswordHash(const QString& text) {
    const QStringList parts = text.split(QLatin1Char('$'));
    return parts.size() == 4 && parts[0] == QLatin1String(kScheme);
}

bool VerifyPassword(const QString& password, const QString& stored) {
    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts[0] != QLatin1String(kScheme)) return false;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    if (!ok || iterations < 1 || iterations > kMaxIterations) return false;
    const auto decode = [](const QString& text, QByteArray& out) {
        auto result =
            QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        out = result.decoded;
        return result.decodingStatus == QByteArray::Base64DecodingStatus::Ok;
    };
    QByteArray salt, expected;
    if (!decode(parts[2], salt) || !decode(parts[3], expected) || expected.size() != kHashBytes) return false;
    const QByteArray actual = Derive(password, salt, iterations);
    return CRYPTO_memcmp(actual.constData(), expected.constData(), kHashBytes) == 0;
}

VerifiedPasswords::VerifiedPasswords() : FKey(32, '\0') {
    if (RAND_bytes(reinterpret_cast<unsigned char*>(FKey.data()), static_cast<int>(FKey.size())) != 1)
        throw std::runtime_error("no random bytes for a key");
}

QByteArray VerifiedPasswords::Mac(const QString& password) const {
    const QByteArray secret = password.toUtf8();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!HMAC(EVP_sha256(), FKey.constData(), static_cast<int>(FKey.size()),
              reinterpret_cast<const unsigned char*>(secret.constData()), static_cast<size_t>(secret.size()),
              out, &size))
        throw std::runtime_error("HMAC failed");
    return QByteArray(reinterpret_cast<const char*>(out), static_cast<qsizetype>(size));
}

bool VerifiedPasswords::Verify(const QString& login, const QString& password, const QString& stored) {
    const QByteArray mac = Mac(password);
    const auto it = FKnown.constFind(login);
    if (it != FKnown.constEnd() && it->first == stored && it->second.size() == mac.size() &&
        CRYPTO_memcmp(it->second.constData(), mac.constData(), static_cast<size_t>(mac.size())) == 0)
        return true;
    if (!VerifyPassword(password, stored)) return false;
    FKnown.insert(login, {stored, mac});
    return true;
}

}  // namespace vela::devservice
