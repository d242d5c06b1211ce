// SASL DIGEST-MD5 (RFC 2831) with qop "auth", as the chat client signs in: challenge reading, the response
// and the server's rspauth. No I/O; the client nonce comes from the caller.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

namespace vela::chat {

// Parts of a decoded challenge split at commas outside double quotes.
QList<QByteArray> SplitDirectives(const QByteArray& challenge);

// The nonce: the first part (trimmed) that contains "nonce", the text after its first "=", unquoted.
// Empty with found=false when no part has one (the second challenge, carrying rspauth).
QByteArray ChallengeNonce(const QByteArray& challenge, bool* found);
// The value of the "rspauth" directive, or empty.
QByteArray ChallengeRspauth(const QByteArray& challenge);

struct TDigestInput {
    QByteArray User;
    QByteArray Realm;
    QByteArray Password;
    QByteArray Nonce;
    QByteArray CNonce;
    QByteArray DigestUri;  // "xmpp/" + domain for the chat
};

// Lower-case hexadecimal "response" value of RFC 2831 §2.1.2.1, nc 00000001.
QByteArray DigestResponseValue(const TDigestInput& in);
// Lower-case hexadecimal "rspauth" value the server must send back (A2 without "AUTHENTICATE").
QByteArray DigestRspauthValue(const TDigestInput& in);
// The whole response text (before Base64) that the chat client sends.
QByteArray GenResponse(const QString& user, const QString& domain, const QString& password,
                       const QByteArray& nonce, const QByteArray& cnonce);

// 33 random characters of "0123456789abcde" (the client nonce).
QByteArray NewCNonce(const std::function<quint32()>& random);

}  // namespace vela::chat
