// ServingConsultant: the assigning command, kept in the form of the unsent chat messages.
#include "client/core/ServingConsultant.h"

#include <QUrl>

#include "client/core/ChatOutbox.h"
#include "client/core/JabberCmd.h"

namespace vela::core {

QString ServingConsultantFile(const QString& folder, const QString& login) {
    // Every character that could leave the folder or clash ("/", "..", upper case) is encoded.
    const QByteArray name =
        QUrl::toPercentEncoding(login.trimmed().toLower(), QByteArray("@"), QByteArray("."));
    QString path = folder;
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    return path + QStringLiteral("serving-consultant-") + QString::fromLatin1(name) + QStringLiteral(".json");
}

bool SaveServingConsultant(const QString& fileName, const TChatConsultantCommand& c) {
    const QString body = CreateJabberCmd(
        QStringLiteral("paramsforcontact"),
        {QStringLiteral("sipoperator"), QStringLiteral("jabberoperator"), QStringLiteral("operatorid"),
         QStringLiteral("operatorname"), QStringLiteral("operatorlogin")},
        {c.PhoneNumber, c.JabberNumber, c.UserID, c.UserFIO, c.UserLogin});
    return SaveChatOutbox(fileName,
                          {{c.JabberNumber.isEmpty() ? QStringLiteral("-") : c.JabberNumber, body, {}}});
}

std::optional<TChatConsultantCommand> LoadServingConsultant(const QString& fileName) {
    const std::vector<TOutboxMessage> kept = TakeChatOutbox(fileName);
    if (kept.size() != 1) return std::nullopt;
    // Read back as the trusted command it was when it assigned her.
    const TChatMessageMeaning meaning = ReadChatMessage({true, kept[0].To, kept[0].Body, true, QString()});
    const auto* consultant = std::get_if<TChatConsultantCommand>(&meaning.Command);
    if (consultant == nullptr || consultant->UserID.isEmpty()) return std::nullopt;
    SaveChatOutbox(fileName, kept);
    return *consultant;
}

void ForgetServingConsultant(const QString& fileName) {
    SaveChatOutbox(fileName, {});
}

}  // namespace vela::core
