// ServerCommands: TServerCommands, the vela_ server commands of a session, issued through the object
// store's exchange. It keeps no session state: the caller passes the ids the commands name.
#pragma once

#include <QDateTime>
#include <QString>

#include <memory>

namespace vela::store {
class IUsers;
class IORMExchange;
class TORMResponse;
}  // namespace vela::store

namespace vela::core {

class TServerCommands {
public:
    // The session's exchange; a new one when the store has none yet.
    std::shared_ptr<vela::store::IORMExchange> Exchange() const;

    // ---- the session
    void Ping();
    void UnLogin();
    void GetUserData(const QString& userId);  // the user's own rows and settings
    // The user's presence status from the service (0: absent or unknown).
    int GetUserStatus(const QString& userId);
    // The row of the consultant who serves the user; null when the service has none.
    std::shared_ptr<vela::store::IUsers> GetPersonalData(const QString& consultantId);
    void BeginService(const QString& customerId);
    void EndService(const QString& customerId);

    // ---- calls without the phone of this client
    void MakeCall(const QString& number);
    void DropCall(uint32_t callHandle);

    // ---- history, files and pages
    void SyncMessagesForOperator();  // the rows land in the local store
    std::unique_ptr<vela::store::TORMResponse> GetMessagesForOperator();
    std::unique_ptr<vela::store::TORMResponse> GetHistoryByDate(const QString& userId, int days);
    // The name the server gives a file about to be uploaded; empty when it names none.
    QString GetUniqueFileName(const QString& fileName);
    void SaveFileSendInfo(const QString& fileValue1, const QString& fileValue2, const QString& consultantId);
    std::unique_ptr<vela::store::TORMResponse> GetInformationsOnUser(const QString& userId);
    std::unique_ptr<vela::store::TORMResponse> GetServicesOnUser(const QString& userId);
    std::unique_ptr<vela::store::TORMResponse> GetIncidentsOnUser(const QString& userId);
    std::unique_ptr<vela::store::TORMResponse> GetStatisticsOnUser(const QString& userId,
                                                                   const QDateTime& from,
                                                                   const QDateTime& to);
};

}  // namespace vela::core
