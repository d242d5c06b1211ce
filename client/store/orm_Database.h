// orm_Database: the store's one SQLite connection (TORMDatabase), prepared statements with
// bound parameters, script execution split on "go" lines, and the reading of table columns.
#pragma once

#include "client/store/orm_RowCache.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace vela::store {

// An engine failure: carries SQLite's message (raised as ORMException code -1).
[[noreturn]] void RaiseSQLiteError(sqlite3* db, const QString& context);

// A prepared statement; parameters are bound by 1-based position.
class TORMStatement {
public:
    TORMStatement(sqlite3* db, const QString& sql);
    ~TORMStatement();
    TORMStatement(const TORMStatement&) = delete;
    TORMStatement& operator=(const TORMStatement&) = delete;

    void BindNull(int index);
    void BindText(int index, const QString& value);
    void BindInt64(int index, qint64 value);
    void BindDouble(int index, double value);
    void BindBlob(int index, const QByteArray& value);
    // Binds a value by its type (Booleans as 0/1, dates as a day count).
    void BindValue(int index, TFieldTypes type, const TValueData& value);
    bool Step();   // true while a row is available
    void Reset();  // ready to run again with new bindings
    sqlite3_stmt* Handle() const { return FStmt; }

private:
    sqlite3* FDB;
    sqlite3_stmt* FStmt = nullptr;
};

// A column as the database declares it: name, base type name and NVARCHAR length.
struct TDBColumnInfo {
    QString Name;
    QString BaseType;  // "NVARCHAR", "INT", ...
    int Length = 0;
};

// Splits a declared SQL type such as "NVARCHAR(36)" into its base name and length.
void SplitDBType(const QString& declared, QString& baseType, int& length);

// Splits a script into statements: "go" lines (any case, trimmed) end a statement; blank
// lines are dropped; other lines are trimmed and joined with CR LF.
QStringList SplitScript(const QString& script);

class IORMDatabase {
public:
    virtual ~IORMDatabase() = default;
    virtual void CheckDatabase() = 0;
    virtual void Open(const QString& path) = 0;
    virtual bool Active() = 0;
};

class TORMDatabase : public IORMDatabase {
public:
    TORMDatabase() = default;
    ~TORMDatabase() override;
    TORMDatabase(const TORMDatabase&) = delete;
    TORMDatabase& operator=(const TORMDatabase&) = delete;

    void CheckDatabase() override;            // schema check of every registered class
    void Open(const QString& path) override;  // a missing file is created
    bool Active() override { return FDB != nullptr; }
    void Close();

    // Runs a script in one transaction; a failing statement rolls the whole script back.
    // Returns false on failure (callers of the store swallow it).
    bool ExecuteScript(const QString& script);
    void ExecSQL(const QString& sql);  // raises on failure

    void BeginTransaction();
    void CommitTransaction();
    void RollbackTransaction();  // never raises

    QStringList TableNames();
    std::vector<TDBColumnInfo> TableColumns(const QString& tableName);
    sqlite3* Handle() const { return FDB; }
    QString LastScriptError() const { return FLastScriptError; }

private:
    sqlite3* FDB = nullptr;
    QString FLastScriptError;
};

}  // namespace vela::store
