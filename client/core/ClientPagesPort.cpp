// The pages' port on TClient and the session state.
#include "client/core/ClientPagesPort.h"

#include <utility>

#include "client/core/ConnectSettings.h"
#include "client/core/SessionController.h"
#include "client/core/SessionState.h"
#include "client/store/SoapConnector.h"
#include "client/store/orm_Exchange.h"
#include "client/store/orm_ExchangeClient.h"
#include "client/store/orm_Where.h"
#include "common/BaseLog.h"

namespace vela::core {

// Reports the session's authorization flag as it stands at the moment of the call; nothing is
// cached in the port.
bool TClientPagesPort::SignedIn() const {
    return Var()._UserAuthorized;
}

bool TClientPagesPort::IsOperator() const {
    return FClient.IsOperator();
}

// The login falls back to the connection settings' FLogin when the session's user row has none.
// For example, an empty UserLogin with FLogin "user1" yields "user1". The other fields come
// straight from the session.
TPagesUser TClientPagesPort::User() const {
    const auto& s = Var()._UserSettings;
    return {s.UserID,        s.UserLogin.isEmpty() ? ConnectSettings.FLogin : s.UserLogin,
            Var()._UserName, s.FtpServer,
            s.FtpUser,       s.FtpPassword};
}

TAuthorNames TClientPagesPort::Operator() const {
    return {Var()._PersonalJabberNumber, Var()._PersonalUserFIO};
}

QString TClientPagesPort::OperatorId() const {
    return Var()._PersonalUserID;
}

QString TClientPagesPort::RemoteJid() const {
    return Var()._JabberSettings.GetRemoteJID();
}

QString TClientPagesPort::ServerAddress() const {
    return ConnectSettings.Server;
}

QString TClientPagesPort::ExtraCAFile() const {
    return vela::store::ResolveExtraCAFile(ConnectSettings.CAFile);
}

QString TClientPagesPort::FilesDir() const {
    return FClient.FilesDir();
}

void TClientPagesPort::SendMessage(const QString& to, const QString& text) {
    FClient.JabberSendMessage(to, text);
}

// The day count goes to the controller unchanged; the returned rows are wrapped without filtering.
TResponseRows TClientPagesPort::History(int days) {
    return TResponseRows(FClient.GetHistoryByDate(days));
}

TResponseRows TClientPagesPort::MessagesForOperator() {
    return TResponseRows(FClient.GetMessagesForOperator());
}

// Resolves user ids to full names in one Users query, not one query per id. Each id becomes an
// S_ID equality item joined by OR. Ids whose row has a blank FIO, or that match no row, are absent
// from the result, so callers must handle missing keys. An empty list returns at once without a
// query.
QHash<QString, QString> TClientPagesPort::UserNames(const QStringList& ids) {
    using namespace vela::store;
    QHash<QString, QString> names;
    if (ids.isEmpty()) return names;
    // One OR group holds every id. For ids {"a","b"} the filter asks for S_ID = a OR S_ID = b.
    TORMWhereItems anyOf;
    anyOf.Operand = QStringLiteral("OR");
    for (const QString& id : ids)
        anyOf.Items.push_back(Compare(QStringLiteral("S_ID"), coEqual, id));
    // A failure is logged rather than thrown. Whatever names were inserted before it are still
    // returned.
    try {
        const auto response =
            ORMExchange()->QueryWithResponse(QStringLiteral("Users"), QStringLiteral("get"), anyOf.ToStr());
        for (const TResponseRow& row : ReferenceRows(response.get(), QStringLiteral("Users"))) {
            const QString fio = row.value(QStringLiteral("FIO")).trimmed();
            // A row names its key by the property, "ID".
            if (!fio.isEmpty()) names.insert(row.value(QStringLiteral("ID")), fio);
        }
    } catch (const std::exception& e) {
        // The rows are still shown, each author named by his side.
        _Log(QStringLiteral("UserNames"), QString::fromUtf8(e.what()));
    }
    return names;
}

// Looks up a full name by login. An empty login returns empty without a query. The server filters
// by Login, but each returned row is compared again without regard to case, and the first match's
// trimmed FIO is returned. No match or a failed query gives an empty string.
QString TClientPagesPort::UserNameByLogin(const QString& login) {
    using namespace vela::store;
    if (login.isEmpty()) return {};
    try {
        const auto response = ORMExchange()->QueryWithResponse(
            QStringLiteral("Users"), QStringLiteral("get"),
            UnionAND({Compare(QStringLiteral("Login"), coEqual, login)}).ToStr());
        for (const TResponseRow& row : ReferenceRows(response.get(), QStringLiteral("Users")))
            if (row.value(QStringLiteral("Login")).compare(login, Qt::CaseInsensitive) == 0)
                return row.value(QStringLiteral("FIO")).trimmed();
    } catch (const std::exception& e) {
        // The message is still shown, its sender named by his address.
        _Log(QStringLiteral("UserNameByLogin"), QString::fromUtf8(e.what()));
    }
    return {};
}

QString TClientPagesPort::UniqueFileName(const QString& fileName) {
    return FClient.GetUniqueFileName(fileName);
}

void TClientPagesPort::SaveFileSendInfo(const QString& uniqueName, const QString& size) {
    FClient.SaveFileSendInfo(uniqueName, size);
}

TResponseRows TClientPagesPort::News() {
    return TResponseRows(FClient.GetInformationsOnUser());
}

// Unlike the name lookups, this query has no try block, so any exception from the exchange reaches
// the caller. The id is passed as given, without an empty check.
TResponseRows TClientPagesPort::NewsText(const QString& id) {
    using namespace vela::store;
    auto response =
        ORMExchange()->QueryWithResponse(QStringLiteral("Informations"), QStringLiteral("get"),
                                         UnionAND({Compare(QStringLiteral("ID"), coEqual, id)}).ToStr());
    return TResponseRows(std::move(response));
}

TResponseRows TClientPagesPort::Services() {
    return TResponseRows(FClient.GetServicesOnUser());
}

TResponseRows TClientPagesPort::Incidents() {
    return TResponseRows(FClient.GetIncidentsOnUser());
}

TResponseRows TClientPagesPort::Statistics(const QDateTime& from, const QDateTime& to) {
    return TResponseRows(FClient.GetStatisticsOnUser(from, to));
}

}  // namespace vela::core
