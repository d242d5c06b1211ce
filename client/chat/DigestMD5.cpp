// SASL DIGEST-MD5 (RFC 2831) for the chat client.
#include "client/chat/DigestMD5.h"

#include <QCryptographicHash>

namespace vela::chat {
namespace {

QByteArray Md5(const QByteArray& data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Md5);
}

QByteArray HexMd5(const QByteArray& data) {
    return Md5(data).toHex();
}

QByteArray HA1(const TDigestInput& in) {
    const QByteArray h1 = Md5(in.User + ':' + in.Realm + ':' + in.Password);
    return HexMd5(h1 + ':' + in.Nonce + ':' + in.CNonce);
}

QByteArray KD(const QByteArray& ha1, const TDigestInput& in, const QByteArray& ha2) {
    return HexMd5(ha1 + ':' + in.Nonce + ":00000001:" + in.CNonce + ":auth:" + ha2);
}

// A quoted-string value: backslash and double quote are escaped (RFC 2831 §7.2).
QByteArray Quoted(const QByteArray& value) {
    QByteArray out = value;
    out.replace('\\', "\\\\").replace('"', "\\\"");
    return '"' + out + '"';
}

QByteArray Unquote(QByteArray value) {
    if (value.startsWith('"')) {
        value = value.mid(1);
        value.chop(1);
    }
    return value;
}

}  // namespace

QList<QByteArray> SplitDirectives(const QByteArray& challenge) {
    QList<QByteArray> parts;
    QByteArray current;
    bool quoted = false;
    for (char c : challenge) {
        if (c == '"') quoted = !quoted;
        if (c == ',' && !quoted) {
            parts.append(current);
            current.clear();
        } else {
            current.append(c);
        }
    }
    parts.append(current);
    return parts;
}

QByteArray ChallengeNonce(const QByteArray& challenge, bool* found) {
    *found = false;
    for (const QByteArray& raw : SplitDirectives(challenge)) {
        const QByteArray part = raw.trimmed();
        if (!part.contains("nonce")) continue;
        const int eq = part.indexOf('=');
        *found = true;
        return eq < 0 ? QByteArray() : Unquote(part.mid(eq + 1));
    }
    return {};
}

QByteArray ChallengeRspauth(const QByteArray& challenge) {
    for (const QByteArray& raw : SplitDirectives(challenge)) {
        const QByteArray part = raw.trimmed();
        const int eq = part.indexOf('=');
        if (eq > 0 && part.left(eq).trimmed() == "rspauth") return Unquote(part.mid(eq + 1).trimmed());
    }
    return {};
}

QByteArray DigestResponseValue(const TDigestInput& in) {
    return KD(HA1(in), in, HexMd5("AUTHENTICATE:" + in.DigestUri));
}

QByteArray DigestRspauthValue(const TDigestInput& in) {
    return KD(HA1(in), in, HexMd5(':' + in.DigestUri));
}

QByteArray GenResponse(const QString& user, const QString& domain, const QString& password,
                       const QByteArray& nonce, const QByteArray& cnonce) {
    TDigestInput in{user.toUtf8(), domain.toUtf8(), password.toUtf8(),
                    nonce,         cnonce,          "xmpp/" + domain.toUtf8()};
    return "username=" + Quoted(in.User) + ",realm=" + Quoted(in.Realm) + ",nonce=" + Quoted(in.Nonce) +
           ",cnonce=" + Quoted(in.CNonce) + ",nc=00000001,qop=auth,digest-uri=" + Quoted(in.DigestUri) +
           ",charset=utf-8,response=" + DigestResponseValue(in);
}

QByteArray NewCNonce(const std::function<quint32()>& random) {
    static const char kDigits[] = "0123456789abcdef";
    QByteArray cnonce;
    for (int i = 0; i < 33; ++i)
        cnonce.append(kDigits[random() % 15]);
    return cnonce;
}

}  // namespace vela::chat
