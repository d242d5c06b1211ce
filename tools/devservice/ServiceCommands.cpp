// ServiceCommands: the vela_ server commands of the exchange and the status bookkeeping behind
// sign-in, ping and sign-out.
#include "tools/devservice/ExchangeService.h"

#include "client/store/orm_Database.h"
#include "client/store/orm_Manager.h"
#include "tools/devservice/ServiceText.h"

#include <sqlite3.h>

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <map>

namespace vela::devservice {

using namespace vela::store;

namespace {

constexpr int kHistoryFile = 4;                                     // THistoryMsgType hmtFile
const QString kCategoryField = QString::fromUtf8("\u0421ategory");  // Cyrillic capital Es, Latin "ategory"

[[noreturn]] void Denied() {
    throw ServiceError(codes::kAccessDenied, QStringLiteral("Недостаточно прав для выполнения команды."));
}

void RequireNamed(const Caller& caller) {
    if (caller.anonymous)
        throw ServiceError(codes::kAccessDenied,
                           QStringLiteral("Команда доступна только зарегистрированным пользователям."));
}

void RequireOperator(const Caller& caller) {
    if (!caller.IsOperator()) Denied();
}

QString Field(TORMObject& object, const char* name) {
    return object.GetValue(QLatin1String(name));
}

// The value of one field of the row with that id; empty when there is none.
QString Lookup(const QString& table, const QString& id, const char* field) {
    if (id.isEmpty()) return {};
    TORMObjectPtr row = OpenTableWhere(table, QStringLiteral("S_ID"), id);
    return row->Count() ? row->GetString(QLatin1String(field)) : QString();
}

QString ObjectName(const QString& objectOnOrganisationId) {
    if (objectOnOrganisationId.isEmpty()) return {};
    TORMObjectPtr object = OpenTableWhere(QStringLiteral("ObjectsOnOrganisation"), QStringLiteral("S_ID"),
                                          objectOnOrganisationId);
    if (!object->Count()) return {};
    const QString kind = Lookup(QStringLiteral("ServicesObjects"),
                                object->GetString(QStringLiteral("ServicesObject")), "Name");
    const QString number = object->GetString(QStringLiteral("RegNumber"));
    return number.isEmpty() ? kind : kind + QStringLiteral(" (") + number + QLatin1Char(')');
}

QString CategoryOf(int infoType) {
    switch (infoType) {
        case 1:
            return QStringLiteral("Акции");
        case 2:
            return QStringLiteral("Обновления");
        default:
            return QStringLiteral("Новости");
    }
}

TORMWhereItem DateFrom(const QString& field, TORMCompareOption option, TDateTime days) {
    TORMWhereItem item;
    item.FieldName = field;
    item.CompareOption = option;
    item.ValueType = ftDateTime;
    item.Value.Date = days;
    return item;
}

void AddOwnRows(TORMResponse& response, const QString& table, const QString& field, const QString& value) {
    if (value.isEmpty()) return;
    TORMObjectPtr rows = OpenTableWhere(table, field, value);
    if (!rows->Count()) return;
    QDomElement section = AddSection(response, rows->TableName());
    for (rows->First(); !rows->Eof(); rows->Next())
        AddObjectRow(response, section, *rows);
}

sqlite3* Db() {
    return ORMManager().DB.Handle();
}

}  // namespace

// Service-only tables next to the client's ones: uploaded files and calls through the telephony.
void CreateServiceTables() {
    ORMManager().DB.ExecSQL(
        QStringLiteral("create table if not exists DevFileSends (FileName TEXT PRIMARY KEY, FileSize "
                       "INTEGER, AuthorID TEXT, "
                       "OperatorID TEXT, SentAt REAL)"));
    ORMManager().DB.ExecSQL(
        QStringLiteral("create table if not exists DevCalls (Handle INTEGER PRIMARY KEY, UserID TEXT, Number "
                       "TEXT, State INTEGER, "
                       "StartedAt REAL, EndedAt REAL)"));
}

QString ExchangeService::OwnUserArgument(const Caller& caller, const QString& argument) const {
    const QString id = argument.trimmed();
    if (id.isEmpty() || id == caller.id) return caller.id;
    if (!caller.IsOperator()) Denied();
    return id;
}

void ExchangeService::RunCommand(const Caller& caller, const QString& command, const QString& argument,
                                 TORMResponse& response) {
    if (command == QLatin1String("vela_getuserdata")) return GetUserData(caller, argument, response);
    if (command == QLatin1String("vela_ping")) return Ping(caller);
    if (command == QLatin1String("vela_unlogin")) return UnLogin(caller);
    if (command == QLatin1String("vela_getpersonaldata")) return GetPersonalData(caller, argument, response);
    if (command == QLatin1String("vela_beginservice")) return BeginService(caller, argument, true, &response);
    if (command == QLatin1String("vela_endservice")) return BeginService(caller, argument, false, nullptr);
    if (command == QLatin1String("vela_getmessagesforoperator"))
        return GetMessagesForOperator(caller, response);
    if (command == QLatin1String("vela_gethistoryondays"))
        return GetHistoryOnDays(caller, argument, response);
    if (command == QLatin1String("vela_getuniquefilename"))
        return GetUniqueFileName(caller, argument, response);
    if (command == QLatin1String("vela_savefilesendinfo")) return SaveFileSendInfo(caller, argument);
    if (command == QLatin1String("vela_getinformationsonuser"))
        return GetInformationsOnUser(caller, argument, response);
    if (command == QLatin1String("vela_getservicesonuser"))
        return GetServicesOnUser(caller, argument, response);
    if (command == QLatin1String("vela_getincidentsonuser"))
        return GetIncidentsOnUser(caller, argument, response);
    if (command == QLatin1String("vela_getstatisticsonuser"))
        return GetStatisticsOnUser(caller, argument, response);
    if (command == QLatin1String("vela_makecall")) return MakeCall(caller, argument, response);
    if (command == QLatin1String("vela_dropcall")) return DropCall(caller, argument);
    throw ServiceError(codes::kUnknownCommand, QStringLiteral("Неизвестная команда \"%1\".").arg(command));
}

// ---------------------------------------------------------------- session

void ExchangeService::MarkStatus(const Caller& caller, int status, const QString& productName,
                                 const QString& productVersion, bool login) {
    TORMObjectPtr row = OpenTableWhere(QStringLiteral("UsersStatus"), QStringLiteral("S_ID"), caller.id);
    if (!row->Count()) {
        row->Append();
        row->SetID(caller.id);
    }
    const QDateTime now = Now();
    row->SetString(QStringLiteral("Login"), caller.login);
    row->SetInteger(QStringLiteral("Status"), status);
    row->SetDateTime(QStringLiteral("LastPingTime"), now);
    if (login) row->SetDateTime(QStringLiteral("LastLoginTime"), now);
    if (!productName.isEmpty()) row->SetString(QStringLiteral("ProductName"), productName);
    if (!productVersion.isEmpty()) row->SetString(QStringLiteral("ProductVersion"), productVersion);
    row->Commit();
}

void ExchangeService::MarkOperator(const Caller& caller, bool online) {
    TORMObjectPtr row =
        OpenTableWhere(QStringLiteral("TmpOperators"), QStringLiteral("OperatorID"), caller.id);
    const QDateTime now = Now();
    if (!row->Count()) {
        if (!online) return;
        row->Append();
        row->SetString(QStringLiteral("ConnectedUserLogin"), QString());
    }
    row->SetString(QStringLiteral("OperatorID"), caller.id);
    row->SetString(QStringLiteral("OperatorLogin"), caller.login);
    row->SetInteger(QStringLiteral("Online"), online ? 1 : 0);
    row->SetDateTime(QStringLiteral("PingTime"), now);
    if (online) {
        row->SetDateTime(QStringLiteral("LoginTime"), now);
        TORMObjectPtr settings = OpenTableWhere(QStringLiteral("UserSettings"),
                                                QStringLiteral("UserSettings_Users_S_ID"), caller.id);
        QString group, jid;
        for (settings->First(); !settings->Eof(); settings->Next()) {
            const QString name = settings->GetString(QStringLiteral("Name"));
            if (name == QLatin1String("jabberparticipantchat"))
                group = settings->GetString(QStringLiteral("Value"));
            if (name == QLatin1String("jabberuser")) jid = settings->GetString(QStringLiteral("Value"));
        }
        row->SetString(QStringLiteral("GroupName"), group);
        row->SetString(QStringLiteral("OperatorJID"), jid);
    } else {
        row->SetDays(QStringLiteral("LoginTime"), 0);
    }
    row->Commit();
}

void ExchangeService::Ping(const Caller& caller) {
    if (caller.anonymous) return;  // the diagnostics probe pings as whoever is signed in
    MarkStatus(caller, 1, {}, {}, false);
    if (caller.IsOperator()) {
        TORMObjectPtr row =
            OpenTableWhere(QStringLiteral("TmpOperators"), QStringLiteral("OperatorID"), caller.id);
        if (row->Count()) {
            row->SetDateTime(QStringLiteral("PingTime"), Now());
            row->Commit();
        }
    }
}

void ExchangeService::UnLogin(const Caller& caller) {
    if (caller.anonymous) return;
    MarkStatus(caller, 0, {}, {}, false);
    if (caller.IsOperator()) MarkOperator(caller, false);
}

void ExchangeService::GetUserData(const Caller& caller, const QString& argument, TORMResponse& response) {
    QString id = argument.trimmed();
    if (id.contains(QLatin1Char(','))) {  // the condition form: S_ID = the user's id
        TORMWhereItems items;
        items.FromStr(id);
        id.clear();
        for (const auto& item : items.Items) {
            if (Is(item.FieldName, "S_ID") || Is(item.FieldName, "ID")) id = item.Value.Str;
        }
    }
    const QString userId = OwnUserArgument(caller, id);
    TORMObjectPtr user = OpenTableWhere(QStringLiteral("Users"), QStringLiteral("S_ID"), userId);
    if (!user->Count()) throw ServiceError(codes::kNotFound, QStringLiteral("Пользователь не найден."));
    const QString organisation = user->GetString(QStringLiteral("Organisation"));

    QDomElement users = AddSection(response, QStringLiteral("Users"));
    AddObjectRow(response, users, *user);
    {
        // An operator looking at a customer sees the customer's accounts but not their passwords.
        TORMObjectPtr settings =
            OpenTableWhere(QStringLiteral("UserSettings"), QStringLiteral("UserSettings_Users_S_ID"), userId);
        QDomElement section = AddSection(response, QStringLiteral("UserSettings"));
        for (settings->First(); !settings->Eof(); settings->Next()) {
            const bool secret = settings->GetString(QStringLiteral("Name"))
                                    .endsWith(QLatin1String("password"), Qt::CaseInsensitive);
            if (userId == caller.id || !secret) AddObjectRow(response, section, *settings);
        }
    }
    AddOwnRows(response, QStringLiteral("Organisations"), QStringLiteral("S_ID"), organisation);
    {
        TORMObjectPtr kinds = OpenTable(QStringLiteral("ServicesObjects"));
        QDomElement section = AddSection(response, QStringLiteral("ServicesObjects"));
        for (kinds->First(); !kinds->Eof(); kinds->Next())
            AddObjectRow(response, section, *kinds);
        TORMObjectPtr services = OpenTable(QStringLiteral("Services"));
        QDomElement serviceSection = AddSection(response, QStringLiteral("Services"));
        for (services->First(); !services->Eof(); services->Next())
            AddObjectRow(response, serviceSection, *services);
    }
    AddOwnRows(response, QStringLiteral("ObjectsOnOrganisation"),
               QStringLiteral("ObjectsOnOrganisation_Organisations_S_ID"), organisation);
    AddOwnRows(response, QStringLiteral("ServicesOnUser"), QStringLiteral("ServicesOnUser_Users_S_ID"),
               userId);
    AddOwnRows(response, QStringLiteral("UsersStatus"), QStringLiteral("S_ID"), userId);
}

void ExchangeService::GetPersonalData(const Caller& caller, const QString& argument, TORMResponse& response) {
    RequireNamed(caller);
    const QString id = argument.trimmed();
    TORMObjectPtr user = OpenTableWhere(QStringLiteral("Users"), QStringLiteral("S_ID"), id);
    if (id.isEmpty() || !user->Count())
        throw ServiceError(codes::kNotFound, QStringLiteral("Пользователь не найден."));
    // A customer may learn who serves him, not who the other customers are.
    if (id != caller.id && !caller.IsOperator() && user->GetInteger(QStringLiteral("UserType")) != 1)
        Denied();
    QDomElement section = AddSection(response, QStringLiteral("Users"));
    AddObjectRow(response, section, *user);
}

namespace {

// The customer an operator names: by user id, or by the chat address a live message came from.
QString CustomerIdOf(const QString& idOrChatAddress) {
    const QString key = idOrChatAddress.trimmed();
    if (key.isEmpty() || !Lookup(QStringLiteral("Users"), key, "Login").isEmpty()) return key;
    const QString bare = key.section(QLatin1Char('/'), 0, 0);
    TORMObjectPtr accounts =
        OpenTableWhere(QStringLiteral("UserSettings"), QStringLiteral("Name"), QStringLiteral("jabberuser"));
    for (accounts->First(); !accounts->Eof(); accounts->Next())
        if (SameText(accounts->GetString(QStringLiteral("Value")), bare))
            return accounts->GetString(QStringLiteral("UserSettings_Users_S_ID"));
    return {};
}

}  // namespace

void ExchangeService::BeginService(const Caller& caller, const QString& argument, bool begin,
                                   TORMResponse* response) {
    RequireOperator(caller);
    const QString customerId = CustomerIdOf(argument);
    const QString customerLogin = Lookup(QStringLiteral("Users"), customerId, "Login");
    if (begin && customerLogin.isEmpty())
        throw ServiceError(codes::kNotFound, QStringLiteral("Пользователь не найден."));
    TORMObjectPtr row =
        OpenTableWhere(QStringLiteral("TmpOperators"), QStringLiteral("OperatorID"), caller.id);
    if (!row->Count()) {
        MarkOperator(caller, true);
        row = OpenTableWhere(QStringLiteral("TmpOperators"), QStringLiteral("OperatorID"), caller.id);
    }
    row->SetString(QStringLiteral("ConnectedUserLogin"), begin ? customerLogin : QString());
    row->SetDateTime(QStringLiteral("PingTime"), Now());
    row->Commit();
    if (begin) HandOverWaitingMessages(caller, customerId);
    // The operator's workplace learns whom it serves: the customer's row and accounts (no passwords).
    if (begin && response != nullptr) GetUserData(caller, customerId, *response);
}

void ExchangeService::GetHistoryOnDays(const Caller& caller, const QString& argument,
                                       TORMResponse& response) {
    RequireNamed(caller);
    const QStringList parts = SplitCommaText(argument);
    bool ok = false;
    const int days = parts.size() == 2 ? parts[1].toInt(&ok) : 0;
    if (!ok || days < 0 || days > 36600)
        throw ServiceError(codes::kBadRequest, QStringLiteral("Неверные параметры команды."));
    const QString userId = OwnUserArgument(caller, parts[0]);
    const TDateTime from = DateTimeToDays(Now().addDays(-days));

    std::map<std::pair<double, QString>, FieldList> rows;  // by date, then id
    for (const char* side : {"AuthorID", "PerformerID"}) {
        TORMObjectPtr history = OpenTable(QStringLiteral("History"),
                                          UnionAND({Compare(QLatin1String(side), coEqual, userId),
                                                    DateFrom(QStringLiteral("Date"), coGreatEqual, from)}));
        for (history->First(); !history->Eof(); history->Next()) {
            const QString text = history->GetString(QStringLiteral("Text"));
            const QString fileSize = history->GetInteger(QStringLiteral("MessageType")) == kHistoryFile
                                         ? SentFileSize(text)
                                         : QStringLiteral("0");
            const QString author = history->GetString(QStringLiteral("AuthorID"));
            rows[{history->GetDays(QStringLiteral("Date")), history->GetID()}] = FieldList{
                {QStringLiteral("ID"), history->GetID()},
                {QStringLiteral("AuthorID"), author},
                {QStringLiteral("PerformerID"), history->GetString(QStringLiteral("PerformerID"))},
                {QStringLiteral("MessageType"), Field(*history, "MessageType")},
                {QStringLiteral("Date"), Field(*history, "Date")},
                {QStringLiteral("FileSize"), fileSize},
                {QStringLiteral("AuthorFIO"), Lookup(QStringLiteral("Users"), author, "FIO")},
                {QStringLiteral("Text"), text},
            };
        }
    }
    QDomElement section = AddSection(response, QStringLiteral("HistoryOnDays"));
    for (const auto& [key, fields] : rows)
        AddRow(response, section, fields);
}

void ExchangeService::GetUniqueFileName(const Caller& caller, const QString& argument,
                                        TORMResponse& response) {
    RequireNamed(caller);
    const QString name = SafeFileName(argument.trimmed());
    if (name.isEmpty()) throw ServiceError(codes::kBadRequest, QStringLiteral("Неверное имя файла."));
    const QString unique = NewRowID().remove(QLatin1Char('-')) + QLatin1Char('_') + name;
    QDomElement section = AddSection(response, QStringLiteral("UniqueFileName"));
    AddRow(response, section, {{QStringLiteral("value"), unique}});
}

void ExchangeService::SaveFileSendInfo(const Caller& caller, const QString& argument) {
    RequireNamed(caller);
    const QStringList parts = SplitCommaText(argument);
    bool ok = false;
    const qint64 size = parts.size() >= 2 ? parts[1].trimmed().toLongLong(&ok) : 0;
    const QString fileName = parts.isEmpty() ? QString() : parts[0];
    if (parts.size() < 2 || !ok || size < 0 || fileName.isEmpty() || SafeFileName(fileName) != fileName)
        throw ServiceError(codes::kBadRequest, QStringLiteral("Неверные параметры команды."));
    const QString operatorId = parts.size() >= 3 ? parts[2] : QString();
    const QDateTime now = Now();

    TORMStatement insert(Db(),
                         QStringLiteral("insert or replace into DevFileSends (FileName, FileSize, AuthorID, "
                                        "OperatorID, SentAt) values (?, ?, ?, ?, ?)"));
    insert.BindText(1, fileName);
    insert.BindInt64(2, size);
    insert.BindText(3, caller.id);
    insert.BindText(4, operatorId);
    insert.BindDouble(5, DateTimeToDays(now));
    insert.Step();

    TORMObjectPtr history = OpenTableWhere(QStringLiteral("History"), QStringLiteral("S_ID"), QString());
    history->Append();
    history->SetDateTime(QStringLiteral("Date"), now);
    history->SetString(QStringLiteral("AuthorID"), caller.id);
    history->SetString(QStringLiteral("PerformerID"), operatorId);
    history->SetInteger(QStringLiteral("MessageType"), kHistoryFile);
    history->SetString(QStringLiteral("Text"), fileName);
    history->Commit();
}

void ExchangeService::GetInformationsOnUser(const Caller& caller, const QString& argument,
                                            TORMResponse& response) {
    OwnUserArgument(caller, argument);
    TORMObjectPtr news = NewTable(QStringLiteral("Informations"));
    news->OrderBy(UnionOrderBy({OrderBy(QStringLiteral("Date"), sdAsc)}));
    news->Open();
    QDomElement section = AddSection(response, QStringLiteral("InformationsOnUser"));
    for (news->First(); !news->Eof(); news->Next()) {
        AddRow(response, section,
               {{QStringLiteral("ID"), news->GetID()},
                {QStringLiteral("Date"), Field(*news, "Date")},
                {QStringLiteral("Image"), news->GetString(QStringLiteral("Image"))},
                {QStringLiteral("InfoType"), Field(*news, "InfoType")},
                {QStringLiteral("Subject"), news->GetString(QStringLiteral("Subject"))},
                {kCategoryField, CategoryOf(news->GetInteger(QStringLiteral("InfoType")))}});
    }
}

void ExchangeService::GetServicesOnUser(const Caller& caller, const QString& argument,
                                        TORMResponse& response) {
    RequireNamed(caller);
    const QStringList parts = SplitCommaText(argument);
    const QString userId = OwnUserArgument(caller, parts.value(0));
    const bool visibleOnly = parts.value(1).trimmed() == QLatin1String("1");
    TORMObjectPtr rows =
        OpenTableWhere(QStringLiteral("ServicesOnUser"), QStringLiteral("ServicesOnUser_Users_S_ID"), userId);
    QDomElement section = AddSection(response, QStringLiteral("ServicesOnUser"));
    for (rows->First(); !rows->Eof(); rows->Next()) {
        const QString serviceId = rows->GetString(QStringLiteral("Service"));
        TORMObjectPtr service = OpenTableWhere(QStringLiteral("Services"), QStringLiteral("S_ID"), serviceId);
        if (!service->Count()) continue;
        if (visibleOnly && !service->GetBoolean(QStringLiteral("Visibility"))) continue;
        AddRow(response, section,
               {{QStringLiteral("ID"), rows->GetID()},
                {QStringLiteral("ServiceId"), serviceId},
                {QStringLiteral("ServiceName"), service->GetString(QStringLiteral("Name"))},
                {QStringLiteral("BeginDate"), Field(*rows, "BeginDate")},
                {QStringLiteral("EndDate"), Field(*rows, "EndDate")},
                {QStringLiteral("Price"), Field(*rows, "Price")},
                {QStringLiteral("ObjectName"),
                 ObjectName(rows->GetString(QStringLiteral("ObjectOnOrganisation")))}});
    }
}

void ExchangeService::GetIncidentsOnUser(const Caller& caller, const QString& argument,
                                         TORMResponse& response) {
    RequireNamed(caller);
    const QString userId = OwnUserArgument(caller, argument);
    const bool asPerformer = caller.IsOperator() && userId == caller.id;
    TORMObjectPtr rows = NewTable(QStringLiteral("Incidents"));
    rows->Where(UnionAND(
        {Compare(asPerformer ? QStringLiteral("Performer") : QStringLiteral("Author"), coEqual, userId)}));
    rows->OrderBy(UnionOrderBy({OrderBy(QStringLiteral("Date"), sdDesc)}));
    rows->Open();
    QDomElement section = AddSection(response, QStringLiteral("IncidentsOnUser"));
    for (rows->First(); !rows->Eof(); rows->Next()) {
        AddRow(response, section,
               {{QStringLiteral("ID"), rows->GetID()},
                {QStringLiteral("Date"), Field(*rows, "Date")},
                {QStringLiteral("Number"), rows->GetString(QStringLiteral("Number"))},
                {QStringLiteral("State"), rows->GetString(QStringLiteral("State"))},
                {QStringLiteral("Subject"), rows->GetString(QStringLiteral("Subject"))},
                {QStringLiteral("AuthorFIO"),
                 Lookup(QStringLiteral("Users"), rows->GetString(QStringLiteral("Author")), "FIO")},
                {QStringLiteral("PerformerFIO"),
                 Lookup(QStringLiteral("Users"), rows->GetString(QStringLiteral("Performer")), "FIO")},
                {QStringLiteral("ServiceName"),
                 Lookup(QStringLiteral("Services"), rows->GetString(QStringLiteral("Service")), "Name")},
                {QStringLiteral("ObjectName"),
                 ObjectName(rows->GetString(QStringLiteral("ObjectOnOrganisation")))},
                {QStringLiteral("Question"), rows->GetString(QStringLiteral("Question"))},
                {QStringLiteral("Solution"), rows->GetString(QStringLiteral("Solution"))}});
    }
}

void ExchangeService::GetStatisticsOnUser(const Caller& caller, const QString& argument,
                                          TORMResponse& response) {
    RequireNamed(caller);
    const QStringList parts = SplitCommaText(argument);
    if (parts.size() != 3)
        throw ServiceError(codes::kBadRequest, QStringLiteral("Неверные параметры команды."));
    const QString userId = OwnUserArgument(caller, parts[0]);
    TDateTime from = 0, to = 0;
    try {
        from = ORMStrToDays(parts[1].trimmed());
        to = ORMStrToDays(parts[2].trimmed());
    } catch (const EStoreError& e) {
        throw ServiceError(codes::kBadRequest, e.Message());
    }
    TORMObjectPtr rows = OpenTable(QStringLiteral("Statistics"),
                                   UnionAND({Compare(QStringLiteral("User"), coEqual, userId),
                                             DateFrom(QStringLiteral("Date"), coGreatEqual, std::floor(from)),
                                             DateFrom(QStringLiteral("Date"), coLess, std::floor(to) + 1)}));
    struct Totals {
        qint64 calls = 0, messages = 0, created = 0, closed = 0;
        double duration = 0;
    };
    std::map<std::pair<QString, QString>, Totals> totals;  // by service and object
    for (rows->First(); !rows->Eof(); rows->Next()) {
        Totals& t = totals[{rows->GetString(QStringLiteral("Service")),
                            rows->GetString(QStringLiteral("ObjectOnOrganisation"))}];
        t.calls += rows->GetInteger(QStringLiteral("CallsQuantity"));
        t.duration += rows->GetFloat(QStringLiteral("CallsDuration"));
        t.messages += rows->GetInteger(QStringLiteral("MessagesQuantity"));
        t.created += rows->GetInteger(QStringLiteral("IncidentsQuantity"));
        t.closed += rows->GetInteger(QStringLiteral("IncidentsClose"));
    }
    QDomElement section = AddSection(response, QStringLiteral("StatisticsOnUser"));
    for (const auto& [key, t] : totals) {
        AddRow(response, section,
               {{QStringLiteral("ServiceId"), key.first},
                {QStringLiteral("ObjectOnOrganisation"), key.second},
                {QStringLiteral("CallsCount"), QString::number(t.calls)},
                {QStringLiteral("CallsDuration"), ORMFloatToStr(t.duration)},
                {QStringLiteral("MessagesCountIn"), QString::number(t.messages)},
                {QStringLiteral("MessagesCountOut"), QStringLiteral("0")},
                {QStringLiteral("RemoteCount"), QStringLiteral("0")},
                {QStringLiteral("IncidentsCreateCount"), QString::number(t.created)},
                {QStringLiteral("IncidentsCloseCount"), QString::number(t.closed)},
                {QStringLiteral("ServiceName"), Lookup(QStringLiteral("Services"), key.first, "Name")},
                {QStringLiteral("ObjectName"), ObjectName(key.second)}});
    }
}

void ExchangeService::MakeCall(const Caller& caller, const QString& argument, TORMResponse& response) {
    RequireNamed(caller);
    static const QRegularExpression number(QStringLiteral("^[0-9+*#]{1,32}$"));
    const QString called = argument.trimmed();
    if (!number.match(called).hasMatch())
        throw ServiceError(codes::kBadRequest, QStringLiteral("Неверный номер телефона."));
    TORMStatement next(Db(), QStringLiteral("select coalesce(max(Handle), 0) + 1 from DevCalls"));
    next.Step();
    const qint64 handle = sqlite3_column_int64(next.Handle(), 0);
    TORMStatement insert(Db(),
                         QStringLiteral("insert into DevCalls (Handle, UserID, Number, State, StartedAt) "
                                        "values (?, ?, ?, 5, ?)"));
    insert.BindInt64(1, handle);
    insert.BindText(2, caller.id);
    insert.BindText(3, called);
    insert.BindDouble(4, DateTimeToDays(Now()));
    insert.Step();
    // The client sends this as a plain query and applies what comes back, so the answer carries
    // no rows; the call's progress reaches the client through the chat ("callinfo" commands).
    (void)response;
}

void ExchangeService::DropCall(const Caller& caller, const QString& argument) {
    RequireNamed(caller);
    bool ok = false;
    const qint64 handle = argument.trimmed().toLongLong(&ok);
    if (!ok) throw ServiceError(codes::kBadRequest, QStringLiteral("Неверный идентификатор звонка."));
    // Dropping a call that already ended (or never reached the telephony) changes nothing.
    TORMStatement update(Db(), QStringLiteral("update DevCalls set State = 0, EndedAt = ? "
                                              "where Handle = ? and UserID = ? and State <> 0"));
    update.BindDouble(1, DateTimeToDays(Now()));
    update.BindInt64(2, handle);
    update.BindText(3, caller.id);
    update.Step();
}

}  // namespace vela::devservice
