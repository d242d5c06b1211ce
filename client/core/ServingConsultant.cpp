// ServingConsultant: the assigning command, kept in the form of the unsent chat messages.
#include "client/core/ServingConsultant.h"

#include <QUrl>

#include "client/core/ChatOutbox.h"
#include "client/core/JabberCmd.h"

namespace vela::core {

namespace {

QString KeptFile(const QString& folder, const QString& prefix, const QString& login) {
    // Every character that could leave the folder or clash ("/", "..", upper case) is encoded.
    const QByteArray name =
        QUrl::toPercentEncoding(login.trimmed().toLower(), QByteArray("@"), QByteArray("."));
    QString path = folder;
    // A separator is added only when missing, so "dir" and "dir/" give the same path.
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    return path + prefix + QString::fromLatin1(name) + QStringLiteral(".json");
}

}  // namespace

QString ServingConsultantFile(const QString& folder, const QString& login) {
    return KeptFile(folder, QStringLiteral("serving-consultant-"), login);
}

bool SaveServingConsultant(const QString& fileName, const TChatConsultantCommand& c) {
    // The command is rebuilt from the fields of c in the paramsforcontact form, five names matched
    // to five values in order, and kept as a single outbox message to the consultant's chat
    // address.
    const QString body = CreateJabberCmd(
        QStringLiteral("paramsforcontact"),
        {QStringLiteral("sipoperator"), QStringLiteral("jabberoperator"), QStringLiteral("operatorid"),
         QStringLiteral("operatorname"), QStringLiteral("operatorlogin")},
        {c.PhoneNumber, c.JabberNumber, c.UserID, c.UserFIO, c.UserLogin});
    return SaveChatOutbox(fileName,
                          {{c.JabberNumber.isEmpty() ? QStringLiteral("-") : c.JabberNumber, body, {}}});
}

std::optional<TChatConsultantCommand> LoadServingConsultant(const QString& fileName) {
    // Only a file holding exactly one message counts. The message is saved back below only when it
    // reads as a consultant command with an operator id, which keeps the file as the header
    // promises.
    const std::vector<TOutboxMessage> kept = TakeChatOutbox(fileName);
    if (kept.size() != 1) return std::nullopt;
    // Read back as the trusted command it was when it assigned her.
    const TChatMessageMeaning meaning = ReadChatMessage({true, kept[0].To, kept[0].Body, true, QString()});
    const auto* consultant = std::get_if<TChatConsultantCommand>(&meaning.Command);
    // A message that is no consultant command, or one without an operator id, loads as nothing,
    // and the message is not saved back.
    if (consultant == nullptr || consultant->UserID.isEmpty()) return std::nullopt;
    SaveChatOutbox(fileName, kept);
    return *consultant;
}

void ForgetServingConsultant(const QString& fileName) {
    // Saving an empty list forgets what was kept.
    SaveChatOutbox(fileName, {});
}

QString ServedCustomerFile(const QString& folder, const QString& login) {
    return KeptFile(folder, QStringLiteral("served-customer-"), login);
}

bool SaveServedCustomer(const QString& fileName, const TServedCustomer& customer) {
    // The customer's id is stored as the message body and his chat address as the recipient, "-"
    // when empty.
    return SaveChatOutbox(
        fileName, {{customer.Jid.isEmpty() ? QStringLiteral("-") : customer.Jid, customer.UserID, {}}});
}

std::optional<TServedCustomer> LoadServedCustomer(const QString& fileName) {
    const std::vector<TOutboxMessage> kept = TakeChatOutbox(fileName);
    if (kept.size() != 1 || kept[0].Body.trimmed().isEmpty()) return std::nullopt;
    SaveChatOutbox(fileName, kept);
    // UserID comes from the trimmed body, Jid from the recipient with "-" mapped back to empty.
    return TServedCustomer{kept[0].Body.trimmed(), kept[0].To == QLatin1String("-") ? QString() : kept[0].To};
}

void ForgetServedCustomer(const QString& fileName) {
    SaveChatOutbox(fileName, {});
}

}  // namespace vela::core
