// TClient: the chat message path — acting on the command messages of the consultant and the support
// desk (what a message says is read by ReadChatMessage), messages sent by this client, and their
// history rows.

#include <QFileInfo>
#include <QTimer>

#include "client/chat/JabberObject.h"
#include "client/core/ChatMessageMeaning.h"
#include "client/core/ChatOutbox.h"
#include "client/core/ClientError.h"
#include "client/core/FilesFolder.h"
#include "client/core/RemoteControlSession.h"
#include "client/core/ServingConsultant.h"
#include "client/core/SessionController.h"
#include "client/store/VelaEntities.h"
#include "client/store/orm_ExchangeClient.h"
#include "client/store/orm_Manager.h"
#include "common/BaseLog.h"

namespace vela::core {

using namespace vela::store;

namespace {

const char kVela[] = "Вела";
const char kChatMessagesDropped[] = "Не отправлено сообщений: %1 (чат был недоступен)";
const char kChatMessageBounced[] =
    "Сообщение не доставлено: получатель недоступен. Оно будет отправлено ещё раз, когда получатель появится "
    "в "
    "сети";

// The bare address: without "/resource", lower case for comparing.
QString BareJid(const QString& jid) {
    return jid.section(QLatin1Char('/'), 0, 0).trimmed().toLower();
}

// A configured address as a bare JID; one without "@" is taken in the chat's own domain.
QString FullBareJid(const QString& address) {
    if (address.isEmpty()) return {};
    QString jid = BareJid(address);
    if (!jid.contains(QLatin1Char('@')) && !Var()._JabberSettings.JIDDomain.isEmpty())
        jid += QLatin1Char('@') + Var()._JabberSettings.JIDDomain.toLower();
    return jid;
}

}  // namespace

bool TClient::IsTrustedCommandSender(const QString& bareJid) const {
    const QString from = BareJid(bareJid);
    if (from.isEmpty()) return false;
    // The chat server itself (the bare domain) speaks for the service's telephony.
    const QString domain = Var()._JabberSettings.JIDDomain.toLower();
    if (!domain.isEmpty() && from == domain) return true;
    for (const QString& trusted : {Var()._PersonalJabberNumber, Var()._JabberNumberCommon, FServiceUserJID})
        if (!trusted.isEmpty() && FullBareJid(trusted) == from) return true;
    return false;
}

QString TClient::LocalFileForDownload(const QString& fileName) const {
    return UniqueFileInFolder(FFilesDir, fileName);
}

void TClient::PrepareJabberMsgCmd(bool AIn, const QString& AFrom, const QString& AText, QString& FromJID,
                                  QString& FromFIO, QString& FromID, QString& Text, int& MsgType) {
    TChatMessageInput message;
    message.In = AIn;
    message.From = AFrom;
    message.Text = AText;
    message.SenderTrusted = AIn && IsTrustedCommandSender(AFrom);
    message.OwnName = Var()._UserAuthorized ? Var()._UserName : QStringLiteral("Я");
    const TChatMessageMeaning meaning = ReadChatMessage(message);
    MsgType = meaning.MsgType;
    FromJID = meaning.FromJID;
    FromFIO = meaning.FromFIO;
    FromID = meaning.FromID;
    Text = meaning.Text;
    if (meaning.UntrustedCommand) {
        _Log(QStringLiteral("JabberCmd"),
             QStringLiteral("Command from an unknown sender %1 shown as text").arg(AFrom));
        NoteUntrustedCommand(meaning.UntrustedWord, AFrom);
    }
    std::visit(
        [this, &AFrom](const auto& command) {
            if constexpr (std::is_same_v<std::decay_t<decltype(command)>, TChatRemoteControlCancelCommand>)
                ActOnChatCommand(command, AFrom);
            else
                ActOnChatCommand(command);
        },
        meaning.Command);
}

void TClient::ActOnChatCommand(const std::monostate&) {}

void TClient::ActOnChatCommand(const TChatErrorCommand& command) {
    throw TClientError(command.ErrorText);
}

void TClient::ActOnChatCommand(const TChatConsultantCommand& command) {
    {
        auto s = Session().Edit();
        s->_PersonalPhoneNumber = command.PhoneNumber;
        s->_PersonalJabberNumber = command.JabberNumber;
        s->_PersonalUserID = command.UserID;
        s->_PersonalUserFIO = command.UserFIO;
        s->_PersonalUserLogin = command.UserLogin;
    }
    FServiceUserID = Var()._PersonalUserID;
    if (Var()._UserAuthorized && !IsOperator() &&
        !SaveServingConsultant(ServingConsultantFileName(), command))
        _Log(QStringLiteral("Chat"), QStringLiteral("The consultant could not be kept for the next start"));
    try {
        GetServiceUserData();
    } catch (const std::exception& e) {
        _Log(QStringLiteral("GetServiceUserData"), ErrorText(e));
    }
    DoUpdateStatus();
}

void TClient::ActOnChatCommand(const TChatCallInfoCommand& command) {
    {
        auto s = Session().Edit();
        TCallDataCurrent& call = s->_Call;
        call.hCall = command.hCall;
        call.InboundCall = command.InboundCall;
        call.PhoneNumber = command.PhoneNumber;
        call.ContactName = command.ContactName;
        call.State = command.State;
        s->_CallState = call.State;
    }
    DoUpdateStatus();
}

void TClient::ActOnChatCommand(const TChatRemoteControlReadyCommand&) {
    // The dialog opens after the message has been handled and shown.
    if (IsOperator()) QTimer::singleShot(0, this, [this] { RemoteControlUserReady(); });
}

void TClient::ActOnChatCommand(const TChatRemoteControlCancelCommand&, const QString& from) {
    FRemote->RequestCancelled(from, true);
}

QString TClient::ServingConsultantFileName() const {
    return ServingConsultantFile(QFileInfo(FSettingsFileName).absolutePath(), Var()._UserSettings.UserLogin);
}

QString TClient::ServedCustomerFileName() const {
    return ServedCustomerFile(QFileInfo(FSettingsFileName).absolutePath(), Var()._UserSettings.UserLogin);
}

void TClient::RestoreServingConsultant() {
    if (!Var()._UserAuthorized) return;
    if (IsOperator()) {
        // The customer she served before the restart still counts her as his consultant: her workplace
        // takes him again, as "Подключиться к клиенту" would, until she ends the service.
        const auto customer = LoadServedCustomer(ServedCustomerFileName());
        if (!customer || !FServiceUserID.isEmpty()) return;
        _Log(QStringLiteral("Chat"),
             QStringLiteral("Customer kept from the last run: %1").arg(customer->UserID));
        try {
            BeginService(customer->UserID, customer->Jid);
        } catch (const std::exception& e) {
            _Log(QStringLiteral("Chat"), QStringLiteral("The kept customer could not be taken again: ") +
                                             QString::fromUtf8(e.what()));
        }
        return;
    }
    // The consultant who served this customer before the program restarted still does: her workplace
    // says so until she ends the service, so his window says it too.
    if (!Var()._PersonalUserID.isEmpty()) return;
    if (const auto consultant = LoadServingConsultant(ServingConsultantFileName())) {
        _Log(QStringLiteral("Chat"),
             QStringLiteral("Consultant kept from the last run: %1").arg(consultant->UserID));
        ActOnChatCommand(*consultant);
    }
}

void TClient::NoteUntrustedCommand(TJabberCmdWord word, const QString& from) {
    if (word == jcwRemoteControlUserReady && IsOperator()) FRemote->UserReadyUnserved(from);
    if (word == jcwRemoteControlCancel) FRemote->RequestCancelled(from, false);
}

void TClient::_OnJabberMsg(bool bIn, const QString& AFromJID, const QString& AFromFIO, const QString& AText) {
    (void)AFromFIO;  // the sender's resource text is not shown
    QString fromJID, fromFIO, fromID, text;
    int msgType = hmtMsg;
    PrepareJabberMsgCmd(bIn, AFromJID, AText, fromJID, fromFIO, fromID, text, msgType);
    emit OnJabberMsgPrepared(bIn, msgType, fromJID, fromFIO, fromID, text);
    SendJabberMsgToHistory(bIn, fromJID, text);
}

void TClient::JabberSendMessage(const QString& ATo, const QString& ABody) {
    const QString to = Var()._PersonalJabberNumber.isEmpty() ? ATo : Var()._PersonalJabberNumber;
    if (to.isEmpty() || ABody.isEmpty()) return;
    // Kept by the chat until the server has it, also while the chat is down.
    const uint64_t id = FJC->SendMessage(to, ABody);
    _OnJabberMsg(false, to, QString(), ABody);
    const std::vector<uint64_t> waiting = FJC->WaitingMessages();
    if (std::find(waiting.begin(), waiting.end(), id) != waiting.end()) emit OnJabberMsgWaiting(id);
}

void TClient::_OnJabberMessagesDropped(int count) {
    // Said once, on the chat page and in the log: what was typed did not reach the consultant.
    const QString text = QString::fromUtf8(kChatMessagesDropped).arg(count);
    emit OnJabberMsgPrepared(true, hmtServiceMsg, QString(), QString::fromUtf8(kVela), QString(), text);
}

void TClient::_OnJabberMessageBounced(quint64 id, const QString& condition) {
    // Marked on its row, said once on the chat page, and logged with the server's reason.
    _Log(QStringLiteral("Chat"), QStringLiteral("Message %1 not delivered: %2").arg(id).arg(condition));
    emit OnJabberMsgNotDelivered(id);
    emit OnJabberMsgPrepared(true, hmtServiceMsg, QString(), QString::fromUtf8(kVela), QString(),
                             QString::fromUtf8(kChatMessageBounced));
}

int TClient::UnsentChatMessages() const {
    return FJC->IsLoggedIn() ? 0 : static_cast<int>(FJC->Waiting().size());
}

QString TClient::ChatOutboxFileName() const {
    if (FJC->FJIDNode.isEmpty()) return {};
    return ChatOutboxFile(QFileInfo(FSettingsFileName).absolutePath(),
                          FJC->FJIDNode + QLatin1Char('@') + FJC->FJIDDomain);
}

void TClient::KeepUnsentChatMessages() {
    const QString file = ChatOutboxFileName();
    std::vector<TOutboxMessage> kept;
    for (const vela::chat::TWaitingMessage& m : FJC->DisconnectKeepingUnsent())
        kept.push_back({m.To, m.Body, m.StanzaId});
    if (kept.empty()) return;
    if (file.isEmpty() || !SaveChatOutbox(file, kept)) {
        _Log(QStringLiteral("Chat"),
             QStringLiteral("Unsent messages could not be kept: %1").arg(kept.size()));
        return;
    }
    _Log(QStringLiteral("Chat"),
         QStringLiteral("Unsent messages kept for the next sign-in: %1").arg(kept.size()));
}

void TClient::RestoreUnsentChatMessages() {
    const QString file = ChatOutboxFileName();
    if (file.isEmpty()) return;
    const std::vector<TOutboxMessage> kept = TakeChatOutbox(file);
    if (kept.empty()) return;
    _Log(QStringLiteral("Chat"), QStringLiteral("Messages kept from the last run: %1").arg(kept.size()));
    for (const TOutboxMessage& m : kept) {
        // Written to the history when typed: now only shown again, waiting until the server has it.
        const uint64_t id = FJC->SendMessage(m.To, m.Body, m.Id);
        QString fromJID, fromFIO, fromID, text;
        int msgType = hmtMsg;
        PrepareJabberMsgCmd(false, m.To, m.Body, fromJID, fromFIO, fromID, text, msgType);
        emit OnJabberMsgPrepared(false, msgType, fromJID, fromFIO, fromID, text);
        emit OnJabberMsgWaiting(id);
    }
}

void TClient::SendJabberMsgToHistory(bool bIn, const QString& aJID, const QString& aText) {
    (void)aJID;
    // Received messages are their senders' to record. A customer's message before a consultant is
    // assigned goes with no performer: the service keeps it for the desk and gives it to whoever
    // takes him. The consultant's go to the customer she serves: nobody else records them.
    if (bIn || !Var()._UserAuthorized || aText.isEmpty()) return;
    const QString performer = ConversationPartnerID();
    if (IsOperator() && performer.isEmpty()) return;
    WriteHistory(Var()._UserSettings.UserID, performer, hmtMsg, aText);
}

QString TClient::ConversationPartnerID() const {
    return IsOperator() ? FServiceUserID : Var()._PersonalUserID;
}

void TClient::WriteHistory(const QString& authorID, const QString& performerID, int messageType,
                           const QString& text) {
    auto history =
        std::dynamic_pointer_cast<THistory>(ORMManager().NewObjectByName(QStringLiteral("History")));
    history->Append();
    history->SetDate(QDateTime::currentDateTime());
    history->SetAuthorID(authorID);
    history->SetPerformerID(performerID);
    history->SetMessageType(messageType);
    history->SetText(text);
    history->Commit();
    Exchange()->SendObject(std::dynamic_pointer_cast<IORMObject>(history->CurrentItem()));
}

}  // namespace vela::core
