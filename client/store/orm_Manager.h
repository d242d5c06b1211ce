// orm_Manager: TORMmanager, the one manager of the process (ORMManager()): class registry,
// database start-up and schema check, store properties, request credentials, and the hook
// through which committed changes reach the exchange component.
#pragma once

#include "client/store/orm_Attributes.h"
#include "client/store/orm_Database.h"
#include "client/store/orm_Objects.h"
#include "client/store/orm_Properties.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

namespace vela::store {

// In-process replacement of the SOAP port: request text in, response text out.
using TORMClientHandler = std::function<bool(const QString& request, QString& response)>;

// What the manager itself calls on the exchange component. The exchange's own interface
// (IORMExchange) extends this one; the manager keeps it in ExchangeManager.
class IORMExchangeHook {
public:
    virtual ~IORMExchangeHook() = default;
    // A committed row of a table sent to the server (detToServer / detTwoWay).
    virtual void RegisterChange(const QString& table, const QString& id, int flag, bool isNew) = 0;
    virtual bool Execute() = 0;
    virtual void FirstLoad() = 0;
    virtual void SetServerURL(const QString& url) = 0;
    virtual void AssignClientHandler(TORMClientHandler handler) = 0;
    virtual void CommitChanges() = 0;  // writes pending change-log rows
};

enum TServiceFunction { sfRealDeleteItemsFromDB, sfDropChanges };

// Schema-check working records.
struct TFieldUpdateInfo {
    QString FieldName;
    QString OldFieldName;
    QString IndexName;
    QString FieldType;  // SQL type text, e.g. NVARCHAR(36)
    bool IsModified = false;
    bool IsNewField = true;
};

struct TTableUpdateInfo {
    QString TableName;
    QString OldTableName;
    bool IsNew = false;
    bool IsUpdate = false;
    std::vector<TFieldUpdateInfo> Fields;
};

class TORMmanager {
public:
    TORMmanager();
    ~TORMmanager();
    TORMmanager(const TORMmanager&) = delete;
    TORMmanager& operator=(const TORMmanager&) = delete;

    // --- registry
    void RegisterORMObject(TORMClass cls);
    const std::vector<TORMClass>& Classes() const { return List; }
    void LoadFieldsDef(TORMClass cls, TFieldDefs& list) const;
    TFieldDefs FieldsDefOf(TORMClass cls) const;
    IORMObjectPtr NewObject(const QString& iid);
    IORMObjectPtr NewObjectByName(const QString& tableName);
    TORMObjectPtr NewORMObject(const QString& iid);  // the same, as the base class
    TORMObjectPtr NewORMObjectByName(const QString& tableName);
    TORMClass GetORMClass(const QString& tableName) const;  // nullptr when none
    TORMClass GetORMClassByIID(const QString& iid) const;
    void GetTablesNames(QStringList& list) const;
    void GetSortTablesNames(QStringList& list) const;
    THardRefsArray GetHardRefs(const QString& iid) const {
        (void)iid;
        return {};
    }

    // --- database
    void Start(const QString& dbFileName);
    void Stop() {}
    QString MakeDBFileName(const QString& name);
    QString FullDBFileName() const { return FDBFileName; }
    void DropBase(const QString& name);
    void UpdateDatabaseStructure();
    void CheckAndCorrectTableStructure(TORMClass cls);
    quint32 GetMetadataHash() const;
    quint32 LoadMetadataHash();
    void ServiceFunction(TServiceFunction function);
    bool Started() const { return FStarted; }

    // --- properties
    QString GetSettings(const QString& name);
    void SetSettings(const QString& name, const QString& value);
    QString GetServerURL();
    void SetServerURL(const QString& url);

    // --- values sent with every request
    void SetClientID(const QString& v) { FClientID = v; }
    void SetSessionID(const QString& v) { FSessionID = v; }
    void SetUserName(const QString& v) { FUserName = v; }
    void SetUserPassword(const QString& v) { FUserPassword = v; }
    void SetProductName(const QString& v) { FProductName = v; }
    void SetProductVersion(const QString& v) { FProductVersion = v; }
    QString ClientID() const { return FClientID; }
    QString SessionID() const { return FSessionID; }
    QString UserName() const { return FUserName; }
    QString UserPassword() const { return FUserPassword; }
    QString ProductName() const { return FProductName; }
    QString ProductVersion() const { return FProductVersion; }

    // --- change reporting and the exchange component
    void AllowRegisterChanges() { FAllowRegisterChanges = true; }
    void DisableRegisterChanges() { FAllowRegisterChanges = false; }
    bool IsRegisterChangesAllowed() const { return FAllowRegisterChanges; }
    void RegisterChange(const QString& table, const QString& id, int flag, bool isNew);
    void SetExchangeManager(std::shared_ptr<IORMExchangeHook> exchange);
    bool ExecuteExchange();
    void ExecuteFirstLoad();
    void AssignClientHandler(TORMClientHandler handler);

    std::vector<TORMClass> List;
    std::shared_ptr<TORMDBProperties> Props;
    QString FDBFileName;
    QString FClientID;
    QString FSessionID;
    QString FUserPassword;
    QString FUserName;
    bool FAllowRegisterChanges = true;
    QString FProductVersion;
    QString FProductName;
    QString SQL_Log;
    QString UpdateDBStructureLog;
    TORMDatabase DB;
    std::shared_ptr<IORMExchangeHook> ExchangeManager;
    QString DBFilePath;  // documents folder with a trailing separator

private:
    bool FStarted = false;
};

// The manager of the process, created on first call.
TORMmanager& ORMManager();
// Destroys the process manager (the next ORMManager() call makes a fresh one). For shutdown
// and for tests; no object of the store may outlive it.
void FreeORMManager();

// Builds the schema script of one class against the existing columns; "" when none is needed.
// Log lines go to log (each ending in CR LF).
QString BuildTableScript(const QString& tableName, const TFieldDefs& defs,
                         const std::vector<TDBColumnInfo>& existing, QString& log);
// CRC-32 (reflected 0xEDB88320, start 0, no final inversion) of the text's UTF-16LE bytes.
quint32 MetadataCRC(const QString& text);

}  // namespace vela::store
