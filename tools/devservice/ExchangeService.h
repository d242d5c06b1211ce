// ExchangeService: the data service's side of the exchange — reads one request packet, checks
// the caller, runs sign-in, table reads ("get"), stored rows ("put") and the vela_ server
// commands against its own SQLite store, and builds the response packet. No sockets here.
#pragma once

#include "client/store/orm_Exchange.h"
#include "client/store/orm_Objects.h"
#include "client/store/orm_Values.h"
#include "tools/devservice/PasswordHash.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace vela::devservice {

// A name the exchange compares without regard to case (table, field and command names).
inline bool Is(const QString& a, const char* b) {
    return vela::store::SameText(a, QLatin1String(b));
}

// Result codes of the response packet besides 0 (success).
namespace codes {
inline constexpr int kError = -1;            // the store's own errors, malformed values
inline constexpr int kBadCredentials = -10;  // wrong login or password, account blocked
inline constexpr int kAccessDenied = -11;    // not allowed for this caller
inline constexpr int kUnknownCommand = -12;  // a command word the service does not know
inline constexpr int kBadRequest = -13;      // unreadable request packet or argument
inline constexpr int kNotFound = -14;        // a row or attachment the command names is missing
inline constexpr int kObsoleteClient = -50;  // the client must update itself
}  // namespace codes

// An error answered to the client as code and description.
class ServiceError : public std::runtime_error {
public:
    ServiceError(int code, const QString& description)
        : std::runtime_error(description.toStdString()), Code(code), Description(description) {}
    int Code;
    QString Description;
};

struct ServiceSettings {
    QString minClientVersion;  // empty: every version is accepted
    QString attachDir;         // get_attach: <attachDir>/<id>/<files>
    QString anonymousLogin = QStringLiteral("99195992C6F627730DFD34B17236779B");
};

// The signed-in account of one request.
struct Caller {
    QString id;
    QString login;
    QString fio;
    QString organisation;
    int userType = 0;
    bool anonymous = false;
    bool IsOperator() const { return userType == 1; }
};

// What the request log line says about one request (never credentials or row contents).
struct RequestSummary {
    QString command;
    QStringList sections;  // "table/command" per data section
    QString login;
    int code = 0;
};

using FieldList = std::vector<std::pair<QString, QString>>;

class ExchangeService {
public:
    explicit ExchangeService(ServiceSettings settings, std::function<QDateTime()> clock = {});

    // One request packet text in, the response packet text out. Never throws.
    QString HandlePacket(const QString& requestText, RequestSummary& summary);

private:
    QDateTime Now() const { return FClock ? FClock() : QDateTime::currentDateTime(); }

    // --- requests
    void Authorization(store::TORMRequest& request, store::TORMResponse& response);
    void Query(store::TORMRequest& request, store::TORMResponse& response, RequestSummary& summary);
    void FirstStart(store::TORMResponse& response);
    void GetAttach(store::TORMRequest& request, store::TORMResponse& response);
    void SyncData(store::TORMRequest& request, store::TORMResponse& response, RequestSummary& summary);

    Caller Authenticate(store::TORMRequest& request);
    void CheckVersion(store::TORMRequest& request) const;

    // --- data sections
    void Get(const Caller& caller, const QString& table, const QString& condition,
             store::TORMResponse& response);
    // Builds the rows of every "put" section first, then commits them all.
    void Put(const Caller& caller, const std::vector<QDomElement>& sections);
    void RunCommand(const Caller& caller, const QString& command, const QString& argument,
                    store::TORMResponse& response);

    // --- server commands (ServiceCommands.cpp)
    void GetUserData(const Caller& caller, const QString& argument, store::TORMResponse& response);
    void Ping(const Caller& caller);
    void UnLogin(const Caller& caller);
    void GetPersonalData(const Caller& caller, const QString& argument, store::TORMResponse& response);
    void BeginService(const Caller& caller, const QString& argument, bool begin,
                      store::TORMResponse* response);
    void GetMessagesForOperator(const Caller& caller, store::TORMResponse& response);  // ServiceChat.cpp
    void GetHistoryOnDays(const Caller& caller, const QString& argument, store::TORMResponse& response);
    void GetUniqueFileName(const Caller& caller, const QString& argument, store::TORMResponse& response);
    void SaveFileSendInfo(const Caller& caller, const QString& argument);
    void GetInformationsOnUser(const Caller& caller, const QString& argument, store::TORMResponse& response);
    void GetServicesOnUser(const Caller& caller, const QString& argument, store::TORMResponse& response);
    void GetIncidentsOnUser(const Caller& caller, const QString& argument, store::TORMResponse& response);
    void GetStatisticsOnUser(const Caller& caller, const QString& argument, store::TORMResponse& response);
    void MakeCall(const Caller& caller, const QString& argument, store::TORMResponse& response);
    void DropCall(const Caller& caller, const QString& argument);

    // --- chat messages kept by the service (ServiceChat.cpp)
    // Called for each history row a client sends, before it is stored: a customer's message nobody
    // serves yet is given to his serving operator, or comes back as the desk's waiting row.
    std::optional<FieldList> KeepChatMessage(const Caller& caller, store::TORMObject& history);
    void KeepWaitingMessages(const std::vector<FieldList>& rows);
    // The operator takes the customer: his waiting messages become their conversation.
    void HandOverWaitingMessages(const Caller& op, const QString& customerId);

    // --- bookkeeping on sign-in, ping and sign-out
    void MarkStatus(const Caller& caller, int status, const QString& productName,
                    const QString& productVersion, bool login);
    void MarkOperator(const Caller& caller, bool online);
    // The user id an argument names; must be the caller's own unless the caller is an operator.
    QString OwnUserArgument(const Caller& caller, const QString& argument) const;

    ServiceSettings FSettings;
    std::function<QDateTime()> FClock;
    VerifiedPasswords FPasswords;
};

// Creates the service's own tables (uploaded files, calls) next to the client's ones.
void CreateServiceTables();

// The size of a file a client uploaded, as its sender told it ("0" when unknown).
QString SentFileSize(const QString& fileName);

// --- store helpers shared by the service's files (ServiceData.cpp)

// A new object of the table, or ServiceError when the service has no such table.
store::TORMObjectPtr NewTable(const QString& table);
// Opens the table on the conditions (property names are mapped to their columns first).
store::TORMObjectPtr OpenTable(const QString& table, store::TORMWhereItems conditions = {});
store::TORMObjectPtr OpenTableWhere(const QString& table, const QString& field, const QString& value);
// The current row's fields by property name (column name for link columns); passwords blanked.
FieldList RowFields(store::TORMObject& object);
// Appends a "references" data section (and its rows) to the response.
QDomElement AddSection(store::TORMResponse& response, const QString& name, const QString& command = {});
void AddRow(store::TORMResponse& response, QDomElement& section, const FieldList& fields);
// Appends the current row of the object to the section.
void AddObjectRow(store::TORMResponse& response, QDomElement& section, store::TORMObject& object);

}  // namespace vela::devservice
