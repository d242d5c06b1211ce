// TSaslSignIn: each server element gives one step; the mechanism's state stays here between them.
#include "client/chat/SaslSignIn.h"

#include "client/chat/DigestMD5.h"
#include "client/chat/JabberPackets.h"
#include "client/chat/SaslPrep.h"
#include "client/chat/SocketUtils.h"

#include <algorithm>
#include <optional>

namespace vela::chat {
namespace {

TSaslStep SendStep(const QString& packet) {
    return {TSaslStep::Send, packet, {}, {}};
}

TSaslStep FailedStep(const QString& error) {
    return {TSaslStep::Failed, {}, error, {}};
}

QStringList OfferedMechanisms(const TXmlNode& features) {
    QStringList offered;
    if (const TXmlNode* mechanisms = features.Child(QStringLiteral("mechanisms")))
        for (const TXmlNode& mechanism : mechanisms->Children)
            if (mechanism.Name == QLatin1String("mechanism")) offered << mechanism.Text.trimmed();
    return offered;
}

// The server's channel-binding types when it announces them; without the announcement, the default.
std::optional<QStringList> AnnouncedBindings(const TXmlNode& features) {
    std::optional<QStringList> announced;
    if (const TXmlNode* list = features.Child(QStringLiteral("sasl-channel-binding"))) {
        announced.emplace();
        for (const TXmlNode& type : list->Children)
            if (type.Name == QLatin1String("channel-binding"))
                *announced << type.Attr(QStringLiteral("type"));
    }
    return announced;
}

}  // namespace

void TSaslSignIn::Reset() {
    FMechanism.clear();
    FRspauthOk = false;
    FScram.reset();
    FScramAnswered = false;
}

TSaslStep TSaslSignIn::Start(const TSaslAccount& account, const TXmlNode& features, bool tls,
                             const TChannelBindings& bindings) {
    FAccount = account;
    const QStringList offered = OfferedMechanisms(features);
    const TChannelBindingData* binding =
        tls ? ChooseChannelBinding(bindings, AnnouncedBindings(features)) : nullptr;
    FMechanism = ChooseSaslMechanism(offered, tls, binding != nullptr);
    FScram.reset();
    FScramAnswered = false;
    FRspauthOk = false;
    if (FMechanism.isEmpty()) return {TSaslStep::NoMechanism, {}, {}, offered};
    if (FMechanism == QLatin1String("DIGEST-MD5")) return SendStep(Packet_Initiation());
    return StartWithPassword(offered, tls, bindings, binding);
}

TSaslStep TSaslSignIn::StartWithPassword(const QStringList& offered, bool tls,
                                         const TChannelBindings& bindings,
                                         const TChannelBindingData* binding) {
    QByteArray user, password;
    QString error;
    if (!SaslPrep(FAccount.Node, &user, &error) || !SaslPrep(FAccount.Password, &password, &error))
        return FailedStep(QString::fromUtf8(kErrSaslPrep) + error);
    TScramHash hash = TScramHash::Sha256;
    bool plus = false;
    if (!ParseScramMechanism(FMechanism, &hash, &plus)) {  // PLAIN, chosen only inside TLS
        const QByteArray plain = '\0' + user + '\0' + password;
        return SendStep(Packet_Auth(FMechanism, QString::fromLatin1(plain.toBase64())));
    }
    TScramBinding gs2;
    if (plus) {
        gs2.Type = binding->Type;
        gs2.Data = binding->Data;
    } else {
        // "y" tells a server that did offer a bound mechanism that the offer was taken away on the way.
        // Where it offers one with types none of which we know, "y" would only be refused.
        const bool plusOffered = std::any_of(offered.begin(), offered.end(), [](const QString& m) {
            return m.startsWith(QLatin1String("SCRAM-")) && m.endsWith(QLatin1String("-PLUS"));
        });
        gs2.ClientSupports = tls && !bindings.isEmpty() && !plusOffered;
    }
    FScram = std::make_unique<TScramClient>(hash, user, password, FAccount.ScramNonce(), gs2);
    return SendStep(Packet_Auth(FMechanism, QString::fromLatin1(FScram->ClientFirst().toBase64())));
}

TSaslStep TSaslSignIn::OnChallenge(const TXmlNode& challenge) {
    const QByteArray text = challenge.Text.trimmed().toLatin1();
    if (text.isEmpty()) return {TSaslStep::Malformed, {}, QString::fromUtf8(kErrEmptyChallenge), {}};
    const QByteArray decoded = DecodeBase64(text);
    return FScram ? OnScramChallenge(decoded) : OnDigestChallenge(decoded);
}

TSaslStep TSaslSignIn::OnScramChallenge(const QByteArray& decoded) {
    QString error;
    if (!FScramAnswered) {
        QByteArray clientFinal;
        if (!FScram->OnServerFirst(decoded, &clientFinal, &error))
            return FailedStep(QString::fromUtf8(kErrScram) + error);
        FScramAnswered = true;
        return SendStep(Packet_ResponseChallengeAuth(QString::fromLatin1(clientFinal.toBase64())));
    }
    // The server's final message may come as a challenge before an empty success.
    FRspauthOk = FScram->VerifyServerFinal(decoded, &error);
    if (!FRspauthOk) return FailedStep(QString::fromUtf8(kErrScram) + error);
    return SendStep(Packet_ResponseChallengeOk());
}

TSaslStep TSaslSignIn::OnDigestChallenge(const QByteArray& decoded) {
    bool found = false;
    const QByteArray nonce = ChallengeNonce(decoded, &found);
    if (found) {
        FNonce = nonce;
        FCNonce = NewCNonce(FAccount.Random);
        FRspauthOk = false;
        const QByteArray response =
            GenResponse(FAccount.Node, FAccount.Domain, FAccount.Password, FNonce, FCNonce);
        return SendStep(Packet_ResponseChallengeAuth(QString::fromLatin1(EncodeBase64(response))));
    }
    if (!CheckRspauth(decoded)) return FailedStep(QString::fromUtf8(kErrRspauth));
    return SendStep(Packet_ResponseChallengeOk());
}

TSaslStep TSaslSignIn::OnSuccess(const TXmlNode& success) {
    const QByteArray text = success.Text.trimmed().toLatin1();
    if (FScram) {
        QString scramError;
        if (!text.isEmpty()) FRspauthOk = FScram->VerifyServerFinal(DecodeBase64(text), &scramError);
        if (!FRspauthOk) {
            if (scramError.isEmpty()) scramError = QStringLiteral("no server signature");
            return FailedStep(QString::fromUtf8(kErrScram) + scramError);
        }
    } else if (FMechanism == QLatin1String("PLAIN")) {
        FRspauthOk = true;  // nothing to prove in PLAIN; the server was authenticated by its certificate
    } else if (!text.isEmpty()) {  // RFC 6120: the rspauth may ride on the success instead of a challenge
        const QByteArray decoded = DecodeBase64(text);
        if (!ChallengeRspauth(decoded).isEmpty()) CheckRspauth(decoded);
    }
    if (!FRspauthOk) return FailedStep(QString::fromUtf8(kErrRspauth));
    return {TSaslStep::Signed, {}, {}, {}};
}

bool TSaslSignIn::CheckRspauth(const QByteArray& decoded) {
    const QByteArray rspauth = ChallengeRspauth(decoded);
    const TDigestInput in{FAccount.Node.toUtf8(),
                          FAccount.Domain.toUtf8(),
                          FAccount.Password.toUtf8(),
                          FNonce,
                          FCNonce,
                          "xmpp/" + FAccount.Domain.toUtf8()};
    FRspauthOk = !rspauth.isEmpty() && !FNonce.isEmpty() && rspauth == DigestRspauthValue(in);
    return FRspauthOk;
}

}  // namespace vela::chat
