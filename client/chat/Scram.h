// SASL SCRAM (RFC 5802) with SHA-1 or SHA-256 (RFC 7677), with or without channel binding (the -PLUS
// variants): the client side of the exchange, the proof and the check of the server's signature. No I/O;
// the nonce and the binding data come from the caller. The hashing, HMAC and PBKDF2 are OpenSSL's.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace vela::chat {

enum class TScramHash { Sha1, Sha256 };

// The GS2 header's channel-binding part (RFC 5802 section 7): "p=type" with the connection's data when
// the exchange is bound; otherwise "y" when the client could have bound but the server offered no -PLUS
// mechanism (a server that did offer one then knows that the offer was taken away), or "n".
struct TScramBinding {
    QByteArray Type;              // the binding type; empty: not bound
    QByteArray Data;              // the binding data for Type
    bool ClientSupports = false;  // unbound: "y" rather than "n"

    QByteArray Gs2Header() const;  // "p=tls-unique,,", "y,,", "n,," (never an authorization identity)
};

class TScramClient {
public:
    // The user name and password come prepared (SASLprep, UTF-8); the name is escaped as the mechanism
    // asks.
    TScramClient(TScramHash hash, const QByteArray& user, const QByteArray& password,
                 const QByteArray& cnonce, const TScramBinding& binding = {});

    // "n,,n=user,r=cnonce" (with the GS2 header of the binding): the initial response sent with the auth
    // element.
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
    TScramBinding FBinding;
    QByteArray FServerSignature;  // expected in the server's final message
};

// The sign-in mechanism to use from those the server offers, strongest first: SCRAM-SHA-256-PLUS and
// SCRAM-SHA-1-PLUS where the client can bind to the TLS channel (canBind), SCRAM-SHA-256, SCRAM-SHA-1,
// DIGEST-MD5, and PLAIN only inside TLS. Empty when none of them is offered.
QString ChooseSaslMechanism(const QStringList& offered, bool tls, bool canBind = false);

// SCRAM mechanisms by name: the hash and whether the exchange is bound to the channel. False for others.
bool ParseScramMechanism(const QString& name, TScramHash* hash, bool* plus);

// A client nonce of 24 printable characters (never ","), drawn from the random source.
QByteArray NewScramNonce(const std::function<quint32()>& random);

}  // namespace vela::chat
