// ServiceChat: what the service keeps of the chat. A customer's message that no consultant serves
// waits for the desk (TmpMessages) besides its history row; an operator who takes the customer
// takes his waiting messages into their conversation; the operator's list is the desk's waiting
// messages together with the conversation of the customer being served.
#include "tools/devservice/ExchangeService.h"

#include "client/store/orm_Database.h"
#include "client/store/orm_Manager.h"

#include <sqlite3.h>

#include <map>

namespace vela::devservice {

using namespace vela::store;

namespace {

constexpr int kHistoryMsg = 1;   // THistoryMsgType hmtMsg
constexpr int kHistoryFile = 4;  // THistoryMsgType hmtFile
// As far back as the operator's list shows the conversation: what the customer's chat shows first.
constexpr int kConversationDays = 7;

sqlite3* Db() {
    return ORMManager().DB.Handle();
}

QString UserField(const QString& id, const char* field) {
    if (id.isEmpty()) return {};
    TORMObjectPtr user = OpenTableWhere(QStringLiteral("Users"), QStringLiteral("S_ID"), id);
    return user->Count() ? user->GetString(QLatin1String(field)) : QString();
}

// The user's chat address (his "jabberuser" setting), or his login when he has none.
QString ChatAddressOf(const QString& userId) {
    TORMObjectPtr settings =
        OpenTableWhere(QStringLiteral("UserSettings"), QStringLiteral("UserSettings_Users_S_ID"), userId);
    for (settings->First(); !settings->Eof(); settings->Next())
        if (settings->GetString(QStringLiteral("Name")) == QLatin1String("jabberuser"))
            return settings->GetString(QStringLiteral("Value"));
    return UserField(userId, "Login");
}

// The operator who serves the customer with that login, if any.
QString ServingOperatorOf(const QString& customerLogin) {
    TORMObjectPtr operators = OpenTable(QStringLiteral("TmpOperators"));
    for (operators->First(); !operators->Eof(); operators->Next())
        if (!customerLogin.isEmpty() &&
            SameText(operators->GetString(QStringLiteral("ConnectedUserLogin")), customerLogin))
            return operators->GetString(QStringLiteral("OperatorID"));
    return {};
}

// The id of the customer the operator serves, if any.
QString ServedCustomerOf(const Caller& op) {
    TORMObjectPtr row = OpenTableWhere(QStringLiteral("TmpOperators"), QStringLiteral("OperatorID"), op.id);
    const QString login = row->Count() ? row->GetString(QStringLiteral("ConnectedUserLogin")) : QString();
    if (login.isEmpty()) return {};
    TORMObjectPtr users = OpenTable(QStringLiteral("Users"));
    for (users->First(); !users->Eof(); users->Next())
        if (SameText(users->GetString(QStringLiteral("Login")), login)) return users->GetID();
    return {};
}

TORMWhereItem DateFrom(TDateTime days) {
    TORMWhereItem item;
    item.FieldName = QStringLiteral("Date");
    item.CompareOption = coGreatEqual;
    item.ValueType = ftDateTime;
    item.Value.Date = days;
    return item;
}

}  // namespace

QString SentFileSize(const QString& fileName) {
    TORMStatement size(Db(), QStringLiteral("select FileSize from DevFileSends where FileName = ?"));
    size.BindText(1, fileName);
    return size.Step() ? QString::number(sqlite3_column_int64(size.Handle(), 0)) : QStringLiteral("0");
}

std::optional<FieldList> ExchangeService::KeepChatMessage(const Caller& caller, TORMObject& history) {
    if (caller.anonymous || caller.IsOperator()) return std::nullopt;
    if (history.GetInteger(QStringLiteral("MessageType")) != kHistoryMsg) return std::nullopt;
    if (!history.GetString(QStringLiteral("PerformerID")).isEmpty()) return std::nullopt;
    // Written before the customer's client learnt who serves him: it belongs to that conversation.
    const QString serving = ServingOperatorOf(caller.login);
    if (!serving.isEmpty()) {
        history.SetString(QStringLiteral("PerformerID"), serving);
        return std::nullopt;
    }
    return FieldList{{QStringLiteral("ID"), history.GetID()},
                     {QStringLiteral("MsgText"), history.GetString(QStringLiteral("Text"))},
                     {QStringLiteral("MsgFrom"), ChatAddressOf(caller.id)},
                     {QStringLiteral("MsgTo"), QString()},  // the whole desk
                     {QStringLiteral("MsgDate"), history.GetValue(QStringLiteral("Date"))},
                     {QStringLiteral("MsgFromID"), caller.id}};
}

void ExchangeService::KeepWaitingMessages(const std::vector<FieldList>& rows) {
    if (rows.empty()) return;
    TORMObjectPtr waiting = OpenTableWhere(QStringLiteral("TmpMessages"), QStringLiteral("S_ID"), QString());
    for (const FieldList& fields : rows) {
        waiting->Append();
        waiting->SetRowValues(fields);
    }
    waiting->Commit();
}

void ExchangeService::HandOverWaitingMessages(const Caller& op, const QString& customerId) {
    TORMObjectPtr waiting =
        OpenTableWhere(QStringLiteral("TmpMessages"), QStringLiteral("MsgFromID"), customerId);
    QStringList taken;
    for (waiting->First(); !waiting->Eof(); waiting->Next()) {
        const QString to = waiting->GetString(QStringLiteral("MsgTo"));
        if (!to.isEmpty() && !SameText(to, op.login)) continue;
        const QString id = waiting->GetID();
        TORMObjectPtr history = OpenTableWhere(QStringLiteral("History"), QStringLiteral("S_ID"), id);
        if (history->Count() == 0) {  // came to the desk by another way: its row starts here
            history->Append();
            history->SetRowValues({{QStringLiteral("ID"), id},
                                   {QStringLiteral("Date"), waiting->GetValue(QStringLiteral("MsgDate"))},
                                   {QStringLiteral("AuthorID"), customerId},
                                   {QStringLiteral("MessageType"), QString::number(kHistoryMsg)},
                                   {QStringLiteral("Text"), waiting->GetString(QStringLiteral("MsgText"))}});
        }
        if (history->GetString(QStringLiteral("PerformerID")).isEmpty())
            history->SetString(QStringLiteral("PerformerID"), op.id);
        history->Commit();
        taken << id;
    }
    // Taken by this operator: no longer waiting for the others.
    for (const QString& id : taken) {
        TORMStatement remove(Db(), QStringLiteral("delete from TmpMessages where S_ID = ?"));
        remove.BindText(1, id);
        remove.Step();
    }
}

void ExchangeService::GetMessagesForOperator(const Caller& caller, TORMResponse& response) {
    if (!caller.IsOperator())
        throw ServiceError(codes::kAccessDenied, QStringLiteral("Недостаточно прав для выполнения команды."));
    std::map<std::pair<double, QString>, FieldList> rows;  // by date, then id

    TORMObjectPtr waiting = OpenTable(QStringLiteral("TmpMessages"));
    for (waiting->First(); !waiting->Eof(); waiting->Next()) {
        const QString to = waiting->GetString(QStringLiteral("MsgTo"));
        if (!to.isEmpty() && !SameText(to, caller.login)) continue;
        FieldList fields = RowFields(*waiting);
        fields.emplace_back(QStringLiteral("MessageType"), QString::number(kHistoryMsg));
        fields.emplace_back(QStringLiteral("FileSize"), QStringLiteral("0"));
        rows[{waiting->GetDays(QStringLiteral("MsgDate")), waiting->GetID()}] = fields;
    }

    // The conversation with the customer being served, in the same form: his side comes from his
    // chat address, the operator's from her login.
    const QString customer = ServedCustomerOf(caller);
    if (!customer.isEmpty()) {
        const QString customerAddress = ChatAddressOf(customer);
        const TDateTime from = DateTimeToDays(Now().addDays(-kConversationDays));
        for (const auto& [author, performer] :
             {std::pair{customer, caller.id}, std::pair{caller.id, customer}}) {
            TORMObjectPtr history = OpenTable(
                QStringLiteral("History"),
                UnionAND({Compare(QStringLiteral("AuthorID"), coEqual, author),
                          Compare(QStringLiteral("PerformerID"), coEqual, performer), DateFrom(from)}));
            const bool own = author == caller.id;
            for (history->First(); !history->Eof(); history->Next()) {
                const QString text = history->GetString(QStringLiteral("Text"));
                const int type = history->GetInteger(QStringLiteral("MessageType"));
                rows[{history->GetDays(QStringLiteral("Date")), history->GetID()}] = FieldList{
                    {QStringLiteral("ID"), history->GetID()},
                    {QStringLiteral("MsgText"), text},
                    {QStringLiteral("MsgFrom"), own ? caller.login : customerAddress},
                    {QStringLiteral("MsgTo"), own ? customerAddress : caller.login},
                    {QStringLiteral("MsgDate"), history->GetValue(QStringLiteral("Date"))},
                    {QStringLiteral("MsgFromID"), author},
                    {QStringLiteral("MessageType"), QString::number(type)},
                    {QStringLiteral("FileSize"),
                     type == kHistoryFile ? SentFileSize(text) : QStringLiteral("0")},
                };
            }
        }
    }

    QDomElement section = AddSection(response, QStringLiteral("TmpMessages"));
    for (const auto& [key, fields] : rows)
        AddRow(response, section, fields);
}

}  // namespace vela::devservice
