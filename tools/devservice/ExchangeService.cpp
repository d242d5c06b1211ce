// ExchangeService: request dispatch, sign-in and the caller's rights, table reads and stored rows.
#include "tools/devservice/ExchangeService.h"

#include "client/store/orm_Manager.h"
#include "tools/devservice/PasswordHash.h"
#include "tools/devservice/ServiceText.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <set>

namespace vela::devservice {

using namespace vela::store;

namespace {

constexpr qsizetype kMaxDescription = 1000;  // characters of an error text in a response
const QString kBadLogin = QStringLiteral("Неверные имя или пароль пользователя. Авторизация не выполнена.");

// Tables anybody (the anonymous account included) may read whole.
bool IsPublicTable(const QString& table) {
    return Is(table, "Informations") || Is(table, "Services") || Is(table, "ServicesObjects");
}

// Tables a caller may send rows of; History only by a named user about himself.
bool CanPut(const Caller& caller, const QString& table) {
    if (Is(table, "Registrations") || Is(table, "ObjectsOnRegistration") || Is(table, "RecoveryPassword") ||
        Is(table, "Diagnostics"))
        return true;
    return Is(table, "History") && !caller.anonymous;
}

// Tables whose rows belong to somebody: a customer reads his own rows of them.
bool HasOwnedRows(const QString& table) {
    for (const char* name : {"Users", "UserSettings", "UsersStatus", "Organisations", "ObjectsOnOrganisation",
                             "ServicesOnUser", "Incidents", "Statistics", "History"}) {
        if (Is(table, name)) return true;
    }
    return false;
}

// Whether the current row of a table read may go to this caller.
bool RowVisible(const Caller& caller, const QString& table, TORMObject& row) {
    if (IsPublicTable(table)) return true;
    if (Is(table, "UserSettings"))
        return row.GetString(QStringLiteral("UserSettings_Users_S_ID")) == caller.id;
    if (caller.IsOperator()) return true;
    const QString id = caller.id;
    // A customer sees his own row and the consultants' (who write to him), never other customers'.
    if (Is(table, "Users"))
        return row.GetID() == id || (!caller.anonymous && row.GetInteger(QStringLiteral("UserType")) == 1);
    if (Is(table, "UsersStatus")) return !caller.anonymous || row.GetID() == id;
    if (caller.anonymous) return false;
    if (Is(table, "Organisations"))
        return !caller.organisation.isEmpty() && row.GetID() == caller.organisation;
    if (Is(table, "ObjectsOnOrganisation"))
        return !caller.organisation.isEmpty() &&
               row.GetString(QStringLiteral("ObjectsOnOrganisation_Organisations_S_ID")) ==
                   caller.organisation;
    if (Is(table, "ServicesOnUser")) return row.GetString(QStringLiteral("ServicesOnUser_Users_S_ID")) == id;
    if (Is(table, "Incidents")) return row.GetString(QStringLiteral("Author")) == id;
    if (Is(table, "Statistics")) return row.GetString(QStringLiteral("User")) == id;
    if (Is(table, "History"))
        return row.GetString(QStringLiteral("AuthorID")) == id ||
               row.GetString(QStringLiteral("PerformerID")) == id;
    return false;
}

// The data sections of a request in document order.
std::vector<QDomElement> Sections(const TORMXMLObject& packet) {
    const QList<QDomElement> list = packet.GetDataNodes(QStringLiteral("references"));
    return {list.begin(), list.end()};
}

}  // namespace

ExchangeService::ExchangeService(ServiceSettings settings, std::function<QDateTime()> clock)
    : FSettings(std::move(settings)), FClock(std::move(clock)) {}

QString ExchangeService::HandlePacket(const QString& requestText, RequestSummary& summary) {
    auto response = std::make_unique<TORMResponse>();
    int code = 0;
    QString description;
    QString command, id, sessionId;
    try {
        TORMRequest request;
        request.LoadFromXML(requestText);
        command = request.GetCommand();
        id = request.XMLDocument.documentElement().attribute(QStringLiteral("id"));
        sessionId = request.GetSessionId();
        summary.command = command;
        summary.login = request.AuthorizationInfo().GetLogin();
        for (const QDomElement& section : Sections(request)) {
            summary.sections << section.attribute(QStringLiteral("name")) + QLatin1Char('/') +
                                    section.attribute(QStringLiteral("command"));
        }
        response->SetCommand(command);
        response->XMLDocument.documentElement().setAttribute(QStringLiteral("id"), id);
        response->SetSessionId(sessionId);

        if (Is(command, "authorization")) {
            Authorization(request, *response);
        } else if (Is(command, "query")) {
            Query(request, *response, summary);
        } else if (Is(command, "checksrv") || Is(command, "ticket")) {
            // Nothing to do: the server is there, confirmations need no answer.
        } else if (Is(command, "firststart")) {
            FirstStart(*response);
        } else if (Is(command, "get_attach")) {
            GetAttach(request, *response);
        } else if (Is(command, "syncdata")) {
            SyncData(request, *response, summary);
        } else {
            throw ServiceError(codes::kUnknownCommand,
                               QStringLiteral("Неизвестная команда \"%1\".").arg(command));
        }
        response->ResultInfo().SetNoError();
    } catch (const ServiceError& e) {
        code = e.Code;
        description = e.Description;
    } catch (const TORMXMLParseError& e) {
        code = codes::kBadRequest;
        description = QStringLiteral("Неверный формат запроса: %1").arg(QString::fromUtf8(e.what()));
    } catch (const ORMException& e) {
        code = e.ErrCode() == 0 ? codes::kError : e.ErrCode();
        description = e.Message();
    } catch (const EStoreError& e) {
        code = codes::kError;
        description = e.Message();
    } catch (const std::exception& e) {
        code = codes::kError;
        description = QStringLiteral("Внутренняя ошибка сервера: %1").arg(QString::fromUtf8(e.what()));
    }
    if (code != 0) {
        // A failed request carries no rows, only what went wrong.
        response = std::make_unique<TORMResponse>();
        response->SetCommand(command);
        response->XMLDocument.documentElement().setAttribute(QStringLiteral("id"), id);
        response->SetSessionId(sessionId);
        response->ResultInfo().SetCode(code);
        // Error texts may quote the request or a statement built from it: never megabytes of it.
        response->ResultInfo().SetDescription(ClipText(description, kMaxDescription));
    }
    summary.code = code;
    return response->XML();
}

// ---------------------------------------------------------------- sign-in

Caller ExchangeService::Authenticate(TORMRequest& request) {
    const QString login = request.AuthorizationInfo().GetLogin();
    const QString password = request.AuthorizationInfo().GetPassword();
    if (login.isEmpty()) throw ServiceError(codes::kBadCredentials, kBadLogin);
    TORMObjectPtr users = OpenTable(QStringLiteral("Users"));
    for (users->First(); !users->Eof(); users->Next()) {
        if (!SameText(users->GetString(QStringLiteral("Login")), login)) continue;
        if (!FPasswords.Verify(users->GetID(), password, users->GetString(QStringLiteral("Password"))))
            throw ServiceError(codes::kBadCredentials, kBadLogin);
        if (!users->GetBoolean(QStringLiteral("Active")))
            throw ServiceError(codes::kBadCredentials, QStringLiteral("Учетная запись заблокирована."));
        Caller caller;
        caller.id = users->GetID();
        caller.login = users->GetString(QStringLiteral("Login"));
        caller.fio = users->GetString(QStringLiteral("FIO"));
        caller.organisation = users->GetString(QStringLiteral("Organisation"));
        caller.userType = users->GetInteger(QStringLiteral("UserType"));
        caller.anonymous = SameText(caller.login, FSettings.anonymousLogin);
        if (caller.anonymous) caller.userType = 0;
        return caller;
    }
    throw ServiceError(codes::kBadCredentials, kBadLogin);
}

void ExchangeService::CheckVersion(TORMRequest& request) const {
    if (FSettings.minClientVersion.isEmpty()) return;
    if (CompareVersions(request.VersionInfo().GetProductVersion(), FSettings.minClientVersion) < 0) {
        throw ServiceError(codes::kObsoleteClient,
                           QStringLiteral("Версия программы устарела. Требуется обновление до версии %1.")
                               .arg(FSettings.minClientVersion));
    }
}

void ExchangeService::Authorization(TORMRequest& request, TORMResponse&) {
    CheckVersion(request);
    const Caller caller = Authenticate(request);
    if (caller.anonymous) return;
    MarkStatus(caller, 1, request.VersionInfo().GetProductName(), request.VersionInfo().GetProductVersion(),
               true);
    if (caller.IsOperator()) MarkOperator(caller, true);
}

// ---------------------------------------------------------------- queries

void ExchangeService::Query(TORMRequest& request, TORMResponse& response, RequestSummary&) {
    const Caller caller = Authenticate(request);
    std::vector<QDomElement> puts;
    for (const QDomElement& section : Sections(request)) {
        const QString table = section.attribute(QStringLiteral("name"));
        const QString command = section.attribute(QStringLiteral("command"));
        const QString condition = section.attribute(QStringLiteral("condition"));
        if (Is(command, "get")) {
            Get(caller, table, condition, response);
        } else if (Is(command, "put")) {
            puts.push_back(section);
        } else if (command.startsWith(QLatin1String("vela_"), Qt::CaseInsensitive)) {
            RunCommand(caller, command.toLower(), condition, response);
        } else {
            throw ServiceError(codes::kUnknownCommand,
                               QStringLiteral("Неизвестная команда \"%1\".").arg(command));
        }
    }
    if (!puts.empty()) Put(caller, puts);
}

void ExchangeService::Get(const Caller& caller, const QString& table, const QString& condition,
                          TORMResponse& response) {
    NewTable(table);  // an unknown table fails before the condition is read
    if (!IsPublicTable(table) && !HasOwnedRows(table) && !caller.IsOperator())
        throw ServiceError(codes::kAccessDenied, QStringLiteral("Нет прав на чтение таблицы %1.").arg(table));
    TORMWhereItems conditions;
    if (!condition.trimmed().isEmpty()) conditions.FromStr(condition);
    // Logins are matched without regard to letter case, as sign-in matches them.
    std::vector<QString> logins;
    if (Is(table, "Users")) {
        auto& items = conditions.Items;
        for (auto it = items.begin(); it != items.end();) {
            if (Is(it->FieldName, "Login") && it->CompareOption == coEqual) {
                logins.push_back(it->Value.Str);
                it = items.erase(it);
            } else {
                ++it;
            }
        }
        if (!logins.empty() && Is(conditions.Operand, "OR"))
            throw ServiceError(codes::kBadRequest, QString::fromUtf8(msg::BadCondition));
    }
    TORMObjectPtr rows = OpenTable(table, conditions);
    QDomElement section = AddSection(response, rows->TableName());
    for (rows->First(); !rows->Eof(); rows->Next()) {
        bool match = true;
        for (const QString& login : logins)
            match = match && SameText(rows->GetString(QStringLiteral("Login")), login);
        if (match && RowVisible(caller, table, *rows)) AddObjectRow(response, section, *rows);
    }
}

void ExchangeService::Put(const Caller& caller, const std::vector<QDomElement>& sections) {
    std::vector<TORMObjectPtr> pending;
    std::vector<FieldList> waiting;  // the desk's copies of customers' messages nobody serves yet
    std::set<QString> seen;
    for (const QDomElement& section : sections) {
        const QString table = section.attribute(QStringLiteral("name"));
        TORMObjectPtr object = NewTable(table);
        if (!CanPut(caller, table))
            throw ServiceError(codes::kAccessDenied,
                               QStringLiteral("Нет прав на запись в таблицу %1.").arg(table));
        object = OpenTableWhere(object->TableName(), QStringLiteral("S_ID"), QString());
        for (const QDomElement& row : xmlnodes::SelectChildren(section, QStringLiteral("row"))) {
            const QList<QDomElement> fields = xmlnodes::SelectChildren(row, QStringLiteral("field"));
            QString id;
            for (const QDomElement& field : fields) {
                if (xmlnodes::SameLatinText(field.attribute(QStringLiteral("name")), QStringLiteral("id")))
                    id = field.text();
            }
            if (id.isEmpty() || id.size() > 36)
                throw ServiceError(codes::kBadRequest,
                                   FormatMessage(msg::ObjectNotDefined, QStringLiteral("id")));
            const QString key = object->TableName() + QLatin1Char('/') + id;
            if (!seen.insert(key).second ||
                OpenTableWhere(object->TableName(), QStringLiteral("S_ID"), id)->Count())
                throw ServiceError(codes::kError, QStringLiteral("Объект %1 уже существует.").arg(key));
            object->Append();
            std::vector<std::pair<QString, QString>> values;
            for (const QDomElement& field : fields)
                values.emplace_back(field.attribute(QStringLiteral("name")), field.text());
            object->SetRowValues(values);
            object->SetID(id);
            if (Is(table, "History") && object->GetString(QStringLiteral("AuthorID")) != caller.id &&
                object->GetString(QStringLiteral("PerformerID")) != caller.id) {
                throw ServiceError(codes::kAccessDenied,
                                   QStringLiteral("Запись истории должна относиться к пользователю."));
            }
            if (Is(table, "History")) {
                if (std::optional<FieldList> row = KeepChatMessage(caller, *object)) waiting.push_back(*row);
            }
        }
        pending.push_back(object);
    }
    for (const TORMObjectPtr& object : pending)
        object->Commit();
    KeepWaitingMessages(waiting);
}

void ExchangeService::FirstStart(TORMResponse& response) {
    for (const char* table : {"ServicesObjects", "Services", "Informations"}) {
        TORMObjectPtr rows = OpenTable(QLatin1String(table));
        QDomElement section = AddSection(response, rows->TableName());
        for (rows->First(); !rows->Eof(); rows->Next())
            AddObjectRow(response, section, *rows);
    }
}

void ExchangeService::GetAttach(TORMRequest& request, TORMResponse& response) {
    const QList<QDomElement> ids =
        xmlnodes::SelectChildren(request.XMLDocument.documentElement(), QStringLiteral("id"));
    const QString id = ids.isEmpty() ? QString() : ids.front().text().trimmed();
    static const QRegularExpression safeId(QStringLiteral("^[A-Za-z0-9-]{1,64}$"));
    if (!safeId.match(id).hasMatch())
        throw ServiceError(codes::kBadRequest, QStringLiteral("Неверный идентификатор вложения."));
    const QDir dir(FSettings.attachDir);
    const QStringList files = FSettings.attachDir.isEmpty()
                                  ? QStringList()
                                  : dir.entryList({id + QLatin1Char('*')}, QDir::Files, QDir::Name);
    if (files.isEmpty())
        throw ServiceError(codes::kNotFound, QStringLiteral("Вложение %1 не найдено.").arg(id));
    QDomElement section = AddSection(response, QStringLiteral("attach"));
    for (const QString& name : files) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) continue;
        AddRow(response, section,
               {{QStringLiteral("name"), name.mid(id.size())},
                {QStringLiteral("data"), QString::fromLatin1(file.readAll().toBase64())}});
    }
}

void ExchangeService::SyncData(TORMRequest& request, TORMResponse&, RequestSummary&) {
    const Caller caller = Authenticate(request);
    std::vector<QDomElement> puts;
    for (const QDomElement& section : Sections(request)) {
        if (!xmlnodes::SelectChildren(section, QStringLiteral("deleted")).isEmpty())
            throw ServiceError(codes::kAccessDenied,
                               QStringLiteral("Удаление объектов клиентом не разрешено."));
        if (!xmlnodes::SelectChildren(section, QStringLiteral("row")).isEmpty()) puts.push_back(section);
    }
    if (!puts.empty()) Put(caller, puts);
}

}  // namespace vela::devservice
