// orm_ExchangeClient: TORMExchange, the client's one channel to the data service (sign-in,
// queries and server commands, sending objects, applying received rows), with the change log
// of tables marked for synchronisation and the synchronisation run.
#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <memory>

#include "client/store/SoapConnector.h"
#include "client/store/orm_Exchange.h"
#include "client/store/orm_Manager.h"
#include "client/store/orm_Objects.h"

namespace vela::store {

// ---- change log ("ChangesLog"): one row per changed row awaiting sending

class IORMChangeslog : public virtual IORMObject {
public:
    virtual QDateTime GetDateOfChange() = 0;
    virtual QString GetIDOfChange() = 0;
    virtual QString GetTableOfChange() = 0;
    virtual void SetDateOfChange(const QDateTime& value) = 0;
    virtual void SetIDOfChange(const QString& value) = 0;
    virtual void SetTableOfChange(const QString& value) = 0;
    virtual int GetFlagOfChange() = 0;
    virtual int GetExchangeSign() = 0;
    virtual void SetExchangeSign(qint64 value) = 0;
    virtual void SetFlagOfChange(qint64 value) = 0;
};

inline constexpr char kIID_IORMChangeslog[] = "{83C3FB8F-86FA-43C0-9475-7750AB3D60E7}";
inline constexpr char kChangesLogTable[] = "ChangesLog";

class TORMChangesLog : public TORMObject, public IORMChangeslog {
    VELA_ORM_OBJECT(TORMChangesLog)
public:
    QDateTime GetDateOfChange() override { return GetDateTime("DateOfChange"); }
    QString GetIDOfChange() override { return GetString("IDOfChange"); }
    QString GetTableOfChange() override { return GetString("TableOfChange"); }
    void SetDateOfChange(const QDateTime& value) override { SetDateTime("DateOfChange", value); }
    void SetIDOfChange(const QString& value) override { SetString("IDOfChange", value); }
    void SetTableOfChange(const QString& value) override { SetString("TableOfChange", value); }
    int GetFlagOfChange() override { return GetInteger("FlagOfChange"); }
    int GetExchangeSign() override { return GetInteger("ExchangeSign"); }
    void SetExchangeSign(qint64 value) override { SetInteger("ExchangeSign", value); }
    void SetFlagOfChange(qint64 value) override { SetInteger("FlagOfChange", value); }
};

// ---- the exchange component

class IORMExchange : public IORMExchangeHook {
public:
    // Execute, RegisterChange, SetServerURL, FirstLoad, AssignClientHandler, CommitChanges: see the hook.
    virtual QString ExchangeLog() = 0;
    virtual void Login() = 0;
    virtual void Query(const QString& table, const QString& command, const TORMWhereItems& condition) = 0;
    virtual void Query(const QString& table, const QString& command, const QString& condition) = 0;
    // The response without applying it; the caller owns it.
    virtual std::unique_ptr<TORMResponse> QueryWithResponse(const QString& table, const QString& command,
                                                            const QString& condition) = 0;
    virtual void SendObject(const IORMObjectPtr& object) = 0;
    virtual bool CheckServerAccess(QString& text) = 0;
    virtual void GetAttach(const QString& id) = 0;
    virtual QString GetInfo() = 0;
};

class TORMExchange : public IORMExchange {
public:
    TORMExchange() = default;
    ~TORMExchange() override = default;

    // ---- IORMExchange
    bool Execute() override;
    QString ExchangeLog() override;
    void RegisterChange(const QString& table, const QString& id, int flag, bool isNew) override;
    void Login() override;
    void Query(const QString& table, const QString& command, const TORMWhereItems& condition) override;
    void Query(const QString& table, const QString& command, const QString& condition) override;
    std::unique_ptr<TORMResponse> QueryWithResponse(const QString& table, const QString& command,
                                                    const QString& condition) override;
    void SendObject(const IORMObjectPtr& object) override;
    void SetServerURL(const QString& url) override { ServerURL = url; }
    bool CheckServerAccess(QString& text) override;
    void FirstLoad() override;
    void GetAttach(const QString& id) override;
    void AssignClientHandler(TORMClientHandler handler) override { ClientHandler = std::move(handler); }
    void CommitChanges() override;
    QString GetInfo() override;

    // ---- transport settings (TLS trust, time-outs)
    void SetSoapSettings(const TSoapConnectorSettings& settings) { SoapSettings = settings; }
    const TSoapConnectorSettings& GetSoapSettings() const { return SoapSettings; }

    // ---- building blocks, public for the service side and the tests
    // Sends one packet; every failure becomes the response's code and description. Never raises.
    void ExecuteRequest(TORMRequest& request, std::unique_ptr<TORMResponse>& response);
    // A query packet carrying this session's header, ready for ExecuteRequest; another exchange
    // object with the same address and settings may send it (a worker thread's own, for one).
    std::unique_ptr<TORMRequest> NewQuery(const QString& table, const QString& command,
                                          const QString& condition);
    // Applies every "references" section of a response to the store.
    void LoadChangesObject(const TORMResponse& response);
    // Appends the object's rows ("put") and, section by section, the rows of their links.
    void AddObjectData(TORMRequest& request, TORMObject& object);
    void FillChangesObjects(TORMRequest& request);
    void AddLog(const QString& text);

    QString ServerURL;
    std::shared_ptr<TORMChangesLog> ORMchanges;
    int RequestNumber = 0;
    int ExchangeNumber = 1;
    int ExchangeSign = 0;
    QStringList Log;
    TORMClientHandler ClientHandler;
    std::shared_ptr<TORMChangesLog> Changes;
    TDateTime LastExchange = 0;
    TSoapConnectorSettings SoapSettings;
    // Kept across requests: one sign-in or exchange is several calls over one connection.
    std::shared_ptr<TSoapConnections> SoapConnections = std::make_shared<TSoapConnections>();

private:
    void FillHeader(TORMRequest& request, const QString& command);
    void AddRequestLog(const TORMRequest& request, const TORMResponse& response, const QElapsedTimer& timer);
    void AppendRowElement(TORMRequest& request, QDomElement& section, TORMObject& object);
    std::unique_ptr<TORMResponse> RunQuery(const QString& table, const QString& command,
                                           const QString& condition, bool apply);
    void EnsureChanges();
    // Sends the confirmation of a first load or an attachment download.
    void SendTicket(TORMRequest& request, const TORMResponse& response, bool applyRows);
    std::unique_ptr<TORMRequest> NewTicket(int responseId);
    void DoExchange();
    std::shared_ptr<TORMChangesLog> OpenChangesWithSign(int sign);
};

// Creates the exchange component and hands it to the manager (ExchangeManager).
std::shared_ptr<TORMExchange> CreateORMExchange();
// The manager's exchange component as IORMExchange; nullptr when none was created.
std::shared_ptr<IORMExchange> ORMExchange();

}  // namespace vela::store
