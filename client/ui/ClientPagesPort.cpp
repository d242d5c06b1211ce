// The pages' port on TClient and the session state.
#include "client/ui/ClientPagesPort.h"

#include "client/core/ConnectSettings.h"
#include "client/core/uTiva_Client.h"
#include "client/core/uTiva_Var.h"
#include "client/store/SoapConnector.h"
#include "client/store/orm_Exchange.h"
#include "client/store/orm_ExchangeClient.h"
#include "client/store/orm_Where.h"

namespace vela::ui {

using vela::core::Var;

// Reads the process-wide session variables, not the client object.
bool TClientPagesPort::SignedIn() const {
    return Var()._UserAuthorized;
}

bool TClientPagesPort::IsOperator() const {
    return FClient.IsOperator();
}

// The login falls back to the connect settings' login when the user settings hold none. The fields
// follow TPagesUser's order: id, login, name, FTP server, FTP user and FTP password.
TPagesUser TClientPagesPort::User() const {
    const auto& s = Var()._UserSettings;
    return {s.UserID,        s.UserLogin.isEmpty() ? vela::core::ConnectSettings.FLogin : s.UserLogin,
            Var()._UserName, s.FtpServer,
            s.FtpUser,       s.FtpPassword};
}

// Pairs the consultant's personal Jabber number with their full name.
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
    return vela::core::ConnectSettings.Server;
}

// Hands the configured CA file name to the store helper to resolve, rather than returning it as
// stored.
QString TClientPagesPort::ExtraCAFile() const {
    return vela::store::ResolveExtraCAFile(vela::core::ConnectSettings.CAFile);
}

QString TClientPagesPort::FilesDir() const {
    return FClient.FilesDir();
}

void TClientPagesPort::SendMessage(const QString& to, const QString& text) {
    FClient.JabberSendMessage(to, text);
}

// The query methods forward to the client, and the caller takes ownership of the response through
// the unique_ptr.
std::unique_ptr<vela::store::TORMResponse> TClientPagesPort::History(int days) {
    return FClient.GetHistoryByDate(days);
}

std::unique_ptr<vela::store::TORMResponse> TClientPagesPort::MessagesForOperator() {
    return FClient.GetMessagesForOperator();
}

QString TClientPagesPort::UniqueFileName(const QString& fileName) {
    return FClient.GetUniqueFileName(fileName);
}

void TClientPagesPort::SaveFileSendInfo(const QString& uniqueName, const QString& size) {
    FClient.SaveFileSendInfo(uniqueName, size);
}

std::unique_ptr<vela::store::TORMResponse> TClientPagesPort::News() {
    return FClient.GetInformationsOnUser();
}

// Goes straight to the ORM exchange instead of the client: a get on Informations with a single ID
// equality condition, sent in its string form.
std::unique_ptr<vela::store::TORMResponse> TClientPagesPort::NewsText(const QString& id) {
    using namespace vela::store;
    return ORMExchange()->QueryWithResponse(QStringLiteral("Informations"), QStringLiteral("get"),
                                            UnionAND({Compare(QStringLiteral("ID"), coEqual, id)}).ToStr());
}

std::unique_ptr<vela::store::TORMResponse> TClientPagesPort::Services() {
    return FClient.GetServicesOnUser();
}

std::unique_ptr<vela::store::TORMResponse> TClientPagesPort::Incidents() {
    return FClient.GetIncidentsOnUser();
}

std::unique_ptr<vela::store::TORMResponse> TClientPagesPort::Statistics(const QDateTime& from,
                                                                        const QDateTime& to) {
    return FClient.GetStatisticsOnUser(from, to);
}

}  // namespace vela::ui
