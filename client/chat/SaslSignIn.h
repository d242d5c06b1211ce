// SaslSignIn: TSaslSignIn, the SASL part of the chat client's sign-in: the choice of the mechanism from the
// stream features, the SCRAM, DIGEST-MD5 and PLAIN exchanges, and the check that the server proved it
// knows the password. No I/O: it reads the server's elements and says what to send or how it ended.
#pragma once

#include "client/chat/ChannelBinding.h"
#include "client/chat/Scram.h"
#include "client/chat/XmlTree.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace vela::chat {

inline const char* const kErrEmptyChallenge = "Пустое значение Challenge";
inline const char* const kErrRspauth = "Сервер не подтвердил пароль (rspauth)";
inline const char* const kErrScram = "Сервер не подтвердил пароль (SCRAM): ";
inline const char* const kErrSaslPrep = "Имя или пароль содержат недопустимый символ: ";

struct TSaslAccount {
    QString Node;
    QString Domain;
    QString Password;
    std::function<quint32()> Random;         // the source of DIGEST-MD5's client nonce
    std::function<QByteArray()> ScramNonce;  // SCRAM's client nonce
};

// What the client does after one element of the server.
struct TSaslStep {
    enum TKind {
        Send,         // send Packet; the exchange goes on
        Signed,       // the server accepted and proved itself: the stream starts again
        Failed,       // Error; the connection is closed
        NoMechanism,  // nothing offered that this client speaks (Offered); the connection is closed
        Malformed,    // Error; the element is refused and the connection kept
    };
    TKind Kind = Send;
    QString Packet;
    QString Error;
    QStringList Offered;
};

class TSaslSignIn {
public:
    // A new connection: nothing chosen, nothing proven.
    void Reset();
    // The stream features before sign-in: the mechanism and its first packet. tls: the stream runs
    // inside TLS; bindings: what this TLS connection can bind a SCRAM exchange to.
    TSaslStep Start(const TSaslAccount& account, const TXmlNode& features, bool tls,
                    const TChannelBindings& bindings);
    TSaslStep OnChallenge(const TXmlNode& challenge);
    TSaslStep OnSuccess(const TXmlNode& success);

    // The mechanism chosen on this connection (empty before the features).
    const QString& Mechanism() const { return FMechanism; }
    // DIGEST-MD5's nonces of this exchange.
    const QByteArray& Nonce() const { return FNonce; }
    const QByteArray& CNonce() const { return FCNonce; }
    // The server proved that it knows the password.
    bool ServerProven() const { return FRspauthOk; }

private:
    TSaslStep StartWithPassword(const QStringList& offered, bool tls, const TChannelBindings& bindings,
                                const TChannelBindingData* binding);
    TSaslStep OnScramChallenge(const QByteArray& decoded);
    TSaslStep OnDigestChallenge(const QByteArray& decoded);
    bool CheckRspauth(const QByteArray& decoded);

    TSaslAccount FAccount;
    QString FMechanism;
    QByteArray FNonce;
    QByteArray FCNonce;
    bool FRspauthOk = false;
    std::unique_ptr<TScramClient> FScram;  // the SCRAM exchange under way, if that is the mechanism
    bool FScramAnswered = false;           // the final message with the proof has gone out
};

}  // namespace vela::chat
