// SASL SCRAM (RFC 5802) with SHA-1 or SHA-256 (RFC 7677), without channel binding: the client side of
// the exchange, the proof and the check of the server's signature. No I/O; the nonce comes from the
// caller. The hashing, HMAC and PBKDF2 are OpenSSL's.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace vela::chat {

enum class TScramHash { Sha1, Sha256 };

class TScramClient {
public:
    // The user name is escaped as the mechanism asks; the password is taken as UTF-8 as it stands.
    TScramClient(TScramHash hash, const QByteArray& user, const QByteArray& password,
                 const QByteArray& cnonce);

    // "n,,n=user,r=cnonce": the initial response sent with the auth element.
    QByteArray ClientFirst() const;
    // Reads the server's first message and builds the final message with the proof. False with a reason
    // when the message is malformed, the nonce is not ours, or the iteration count is out of bounds.
    bool OnServerFirst(const QByteArray& serverFirst, QByteArray* clientFinal, QString* error);
    // True only when the server proved that it knows the password ("v=" with the expected signature).
    bool VerifyServerFinal(const QByteArray& serverFinal, QString* error) const;

    static constexpr int MaxIterations = 1000000;  // a higher count is refused (it would stall the client)

private:
    TScramHash FHash;
    QByteArray FUser;
    QByteArray FPassword;
    QByteArray FCNonce;
    QByteArray FServerSignature;  // expected in the server's final message
};

// The mechanism name for a hash ("SCRAM-SHA-1", "SCRAM-SHA-256").
const char* ScramMechanism(TScramHash hash);

// The sign-in mechanism to use from those the server offers, strongest first: SCRAM-SHA-256,
// SCRAM-SHA-1, DIGEST-MD5, and PLAIN only inside TLS. Empty when none of them is offered.
QString ChooseSaslMechanism(const QStringList& offered, bool tls);

// A client nonce of 24 printable characters (never ","), drawn from the random source.
QByteArray NewScramNonce(const std::function<quint32()>& random);

}  // namespace vela::chat
