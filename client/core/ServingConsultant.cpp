// ServingConsultant: the assigning command, kept in the form of the unsent chat messages.
#include "client/core/ServingConsultant.h"

#include "client/core/ChatOutbox.h"
#include "client/core/JabberCmd.h"

namespace vela::core {

QString ServingConsultantFile(const QString& folder, const QString& login) {
    // The same safe name as the outbox's, told apart by a name no chat account has.
    return ChatOutboxFile(folder, QStringLiteral("consultant-of.") + login);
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
