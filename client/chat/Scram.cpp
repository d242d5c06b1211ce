// SASL SCRAM client (RFC 5802, RFC 7677).
#include "client/chat/Scram.h"

#include <QList>

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace vela::chat {
namespace {

const EVP_MD* Md(TScramHash hash) {
    return hash == TScramHash::Sha1 ? EVP_sha1() : EVP_sha256();
}

QByteArray Hmac(TScramHash hash, const QByteArray& key, const QByteArray& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(Md(hash), key.constData(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.constData()), static_cast<size_t>(data.size()), out,
         &len);
    return QByteArray(reinterpret_cast<const char*>(out), static_cast<qsizetype>(len));
}

QByteArray Digest(TScramHash hash, const QByteArray& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.constData(), static_cast<size_t>(data.size()), out, &len, Md(hash), nullptr);
    return QByteArray(reinterpret_cast<const char*>(out), static_cast<qsizetype>(len));
}

QByteArray SaltedPassword(TScramHash hash, const QByteArray& password, const QByteArray& salt,
                          int iterations) {
    QByteArray out(EVP_MD_get_size(Md(hash)), Qt::Uninitialized);
    PKCS5_PBKDF2_HMAC(password.constData(), static_cast<int>(password.size()),
                      reinterpret_cast<const unsigned char*>(salt.constData()), static_cast<int>(salt.size()),
                      iterations, Md(hash), static_cast<int>(out.size()),
                      reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

// The value of a one-letter attribute ("r=...") of a SCRAM message, or a null array when absent.
QByteArray Attribute(const QByteArray& message, char name) {
    for (const QByteArray& part : message.split(','))
        if (part.size() >= 2 && part[0] == name && part[1] == '=')
            return part.mid(2).isNull() ? "" : part.mid(2);
    return {};
}

QByteArray EscapeName(const QByteArray& user) {
    QByteArray out = user;
    out.replace("=", "=3D");
    out.replace(",", "=2C");
    return out;
}

// Compares without stopping at the first difference.
bool SameBytes(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

QByteArray TScramBinding::Gs2Header() const {
    if (!Type.isEmpty()) return "p=" + Type + ",,";
    return ClientSupports ? "y,," : "n,,";
}

bool ParseScramMechanism(const QString& name, TScramHash* hash, bool* plus) {
    static const struct {
        const char* name;
        TScramHash hash;
        bool plus;
    } known[] = {{"SCRAM-SHA-1", TScramHash::Sha1, false},
                 {"SCRAM-SHA-1-PLUS", TScramHash::Sha1, true},
                 {"SCRAM-SHA-256", TScramHash::Sha256, false},
                 {"SCRAM-SHA-256-PLUS", TScramHash::Sha256, true}};
    for (const auto& k : known)
        if (name == QLatin1String(k.name)) {
            *hash = k.hash;
            *plus = k.plus;
            return true;
        }
    return false;
}

QString ChooseSaslMechanism(const QStringList& offered, bool tls, bool canBind) {
    // A bound exchange first: it also proves that no one stands between client and server in TLS.
    if (tls && canBind)
        for (const char* name : {"SCRAM-SHA-256-PLUS", "SCRAM-SHA-1-PLUS"})
            if (offered.contains(QLatin1String(name))) return QString::fromLatin1(name);
    for (const char* name : {"SCRAM-SHA-256", "SCRAM-SHA-1", "DIGEST-MD5"})
        if (offered.contains(QLatin1String(name))) return QString::fromLatin1(name);
    // PLAIN shows the password to whoever reads the connection: only where TLS hides it.
    if (tls && offered.contains(QLatin1String("PLAIN"))) return QStringLiteral("PLAIN");
    return {};
}

QByteArray NewScramNonce(const std::function<quint32()>& random) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    QByteArray out;
    for (int i = 0; i < 24; ++i)
        out += alphabet[random() % 64];
    return out;
}

TScramClient::TScramClient(TScramHash hash, const QByteArray& user, const QByteArray& password,
                           const QByteArray& cnonce, const TScramBinding& binding)
    : FHash(hash), FUser(EscapeName(user)), FPassword(password), FCNonce(cnonce), FBinding(binding) {}

QByteArray TScramClient::ClientFirst() const {
    return FBinding.Gs2Header() + "n=" + FUser + ",r=" + FCNonce;
}

bool TScramClient::OnServerFirst(const QByteArray& serverFirst, QByteArray* clientFinal, QString* error) {
    auto fail = [error](const char* reason) {
        if (error) *error = QString::fromUtf8(reason);
        return false;
    };
    if (serverFirst.startsWith("m=")) return fail("SCRAM: unsupported mandatory extension");
    const QByteArray nonce = Attribute(serverFirst, 'r');
    const QByteArray salt = QByteArray::fromBase64(Attribute(serverFirst, 's'));
    bool numeric = false;
    const int iterations = Attribute(serverFirst, 'i').toInt(&numeric);
    if (nonce.isEmpty() || salt.isEmpty() || !numeric) return fail("SCRAM: malformed server-first message");
    if (!nonce.startsWith(FCNonce) || nonce.size() <= FCNonce.size())
        return fail("SCRAM: the server nonce does not extend ours");
    if (iterations < 1 || iterations > MaxIterations) return fail("SCRAM: iteration count out of bounds");

    const QByteArray salted = SaltedPassword(FHash, FPassword, salt, iterations);
    const QByteArray clientKey = Hmac(FHash, salted, "Client Key");
    const QByteArray storedKey = Digest(FHash, clientKey);
    // The header again, followed by the binding data when bound: the proof covers both.
    const QByteArray channel =
        FBinding.Gs2Header() + (FBinding.Type.isEmpty() ? QByteArray() : FBinding.Data);
    const QByteArray withoutProof = "c=" + channel.toBase64() + ",r=" + nonce;
    const QByteArray clientFirstBare = "n=" + FUser + ",r=" + FCNonce;
    const QByteArray authMessage = clientFirstBare + "," + serverFirst + "," + withoutProof;
    const QByteArray clientSignature = Hmac(FHash, storedKey, authMessage);
    QByteArray proof = clientKey;
    for (qsizetype i = 0; i < proof.size(); ++i)
        proof[i] = static_cast<char>(proof[i] ^ clientSignature[i]);
    FServerSignature = Hmac(FHash, Hmac(FHash, salted, "Server Key"), authMessage);
    *clientFinal = withoutProof + ",p=" + proof.toBase64();
    return true;
}

bool TScramClient::VerifyServerFinal(const QByteArray& serverFinal, QString* error) const {
    const QByteArray failure = Attribute(serverFinal, 'e');
    if (!failure.isNull()) {
        if (error) *error = QStringLiteral("SCRAM: ") + QString::fromUtf8(failure);
        return false;
    }
    const QByteArray signature = QByteArray::fromBase64(Attribute(serverFinal, 'v'));
    if (FServerSignature.isEmpty() || !SameBytes(signature, FServerSignature)) {
        if (error) *error = QStringLiteral("SCRAM: wrong server signature");
        return false;
    }
    return true;
}

}  // namespace vela::chat
