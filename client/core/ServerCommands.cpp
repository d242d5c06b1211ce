// TServerCommands: each command is one exchange call with the parameter text the service expects.
#include "client/core/ServerCommands.h"

#include <QFileInfo>

#include "client/core/StoreRows.h"
#include "client/store/VelaEntities.h"
#include "client/store/orm_ExchangeClient.h"
#include "common/CommaText.h"

namespace vela::core {

using namespace vela::store;

// Returns the store's exchange, or a newly created one when ORMExchange yields none; every command
// below reaches the service only through this.
std::shared_ptr<IORMExchange> TServerCommands::Exchange() const {
    auto exchange = ORMExchange();
    if (!exchange) exchange = CreateORMExchange();
    return exchange;
}

void TServerCommands::Ping() {
    // The command goes with empty parameter text; no reply is read.
    Exchange()->Query(QString(), QStringLiteral("vela_ping"), QString());
}

void TServerCommands::UnLogin() {
    Exchange()->Query(QString(), QStringLiteral("vela_unlogin"), QString());
}

void TServerCommands::GetUserData(const QString& userId) {
    // The parameter is a where-condition on S_ID, not the bare id that most commands below pass as
    // it stands.
    Exchange()->Query(QString(), QStringLiteral("vela_getuserdata"), WhereEqual("S_ID", userId));
}

int TServerCommands::GetUserStatus(const QString& userId) {
    // Two steps: the get query on UsersStatus fills the local store, then the status is read back
    // from the local rows. The query filters on ID, the local read on S_ID; when no local row
    // matches, the result is 0.
    Exchange()->Query(QStringLiteral("UsersStatus"), QStringLiteral("get"), WhereEqual("ID", userId));
    auto rows = NewStoreRows<TUsersStatus>("UsersStatus");
    rows->Where(WhereEqual("S_ID", userId));
    rows->Open();
    if (rows->IsEmpty()) return 0;
    rows->First();
    return rows->GetStatus();
}

std::shared_ptr<IUsers> TServerCommands::GetPersonalData(const QString& consultantId) {
    // The id goes as bare parameter text; the Users rows that reply leaves in the local store are
    // then searched by S_ID, and only the first match is returned, cast to IUsers.
    Exchange()->Query(QString(), QStringLiteral("vela_getpersonaldata"), consultantId);
    auto users = NewStoreRows<TUsers>("Users");
    users->Where(WhereEqual("S_ID", consultantId));
    users->Open();
    if (users->IsEmpty()) return nullptr;
    users->First();
    return std::dynamic_pointer_cast<IUsers>(users->CurrentItem());
}

void TServerCommands::BeginService(const QString& customerId) {
    Exchange()->Query(QString(), QStringLiteral("vela_beginservice"), customerId);
}

void TServerCommands::EndService(const QString& customerId) {
    Exchange()->Query(QString(), QStringLiteral("vela_endservice"), customerId);
}

void TServerCommands::MakeCall(const QString& number) {
    Exchange()->Query(QString(), QStringLiteral("vela_makecall"), number);
}

void TServerCommands::DropCall(uint32_t callHandle) {
    // The handle goes as its decimal text: 4096 gives "4096".
    Exchange()->Query(QString(), QStringLiteral("vela_dropcall"), QString::number(callHandle));
}

void TServerCommands::SyncMessagesForOperator() {
    // Same command as GetMessagesForOperator; here the rows are left to the local store, while
    // that method hands the caller the response itself.
    Exchange()->Query(QString(), QStringLiteral("vela_getmessagesforoperator"), QString());
}

std::unique_ptr<TORMResponse> TServerCommands::GetMessagesForOperator() {
    return Exchange()->QueryWithResponse(QString(), QStringLiteral("vela_getmessagesforoperator"), QString());
}

std::unique_ptr<TORMResponse> TServerCommands::GetHistoryByDate(const QString& userId, int days) {
    // The parameters are comma-joined: user "U1" and 7 days give "U1,7".
    return Exchange()->QueryWithResponse(QString(), QStringLiteral("vela_gethistoryondays"),
                                         userId + QLatin1Char(',') + QString::number(days));
}

QString TServerCommands::GetUniqueFileName(const QString& fileName) {
    // Only the bare name goes to the server: "/tmp/out/report.pdf" gives "report.pdf".
    const QString bare = QFileInfo(fileName).fileName();
    auto response = Exchange()->QueryWithResponse(QString(), QStringLiteral("vela_getuniquefilename"), bare);
    // DataSections can throw; nothing here catches it, so the exception reaches the caller.
    for (const TPacketNode& section : response->DataSections(QStringLiteral("references"))) {
        // compare returns nonzero for any other name, so only UniqueFileName sections are
        // searched.
        if (section.attribute(QStringLiteral("name"))
                .compare(QLatin1String("UniqueFileName"), Qt::CaseInsensitive))
            continue;
        const QList<TPacketNode> rows = section.descendants(QStringLiteral("row"));
        // Rows are scanned from the last one, so when several rows carry a non-empty value field,
        // the last row's value is returned.
        for (qsizetype i = rows.size() - 1; i >= 0; --i) {
            for (TPacketNode child = rows.at(i).firstChildElement(); !child.isNull();
                 child = child.nextSiblingElement()) {
                if (child.attribute(QStringLiteral("name")) == QLatin1String("value") &&
                    !child.text().isEmpty())
                    return child.text();
            }
        }
    }
    return {};
}

void TServerCommands::SaveFileSendInfo(const QString& fileValue1, const QString& fileValue2,
                                       const QString& consultantId) {
    // ToCommaText joins the three values into one parameter, in the order file value 1, file value
    // 2, consultant id.
    Exchange()->Query(QString(), QStringLiteral("vela_savefilesendinfo"),
                      vela::ToCommaText({fileValue1, fileValue2, consultantId}));
}

std::unique_ptr<TORMResponse> TServerCommands::GetInformationsOnUser(const QString& userId) {
    return Exchange()->QueryWithResponse(QString(), QStringLiteral("vela_getinformationsonuser"), userId);
}

std::unique_ptr<TORMResponse> TServerCommands::GetServicesOnUser(const QString& userId) {
    // A fixed second parameter "1" is appended: "U1" gives "U1,1".
    return Exchange()->QueryWithResponse(QString(), QStringLiteral("vela_getservicesonuser"),
                                         userId + QStringLiteral(",1"));
}

std::unique_ptr<TORMResponse> TServerCommands::GetIncidentsOnUser(const QString& userId) {
    return Exchange()->QueryWithResponse(QString(), QStringLiteral("vela_getincidentsonuser"), userId);
}

std::unique_ptr<TORMResponse> TServerCommands::GetStatisticsOnUser(const QString& userId,
                                                                   const QDateTime& from,
                                                                   const QDateTime& to) {
    // Both dates are written by ORMDateTimeToStr, so the parameter reads "id,from,to" in the
    // store's date text.
    return Exchange()->QueryWithResponse(
        QString(), QStringLiteral("vela_getstatisticsonuser"),
        userId + QLatin1Char(',') + ORMDateTimeToStr(from) + QLatin1Char(',') + ORMDateTimeToStr(to));
}

}  // namespace vela::core
