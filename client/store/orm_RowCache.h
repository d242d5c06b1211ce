// orm_RowCache: the in-memory rows of one open result set, held column by column, with the
// modified/new marks that decide what Commit writes.
#pragma once

#include "client/store/orm_Values.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <vector>

struct sqlite3_stmt;

namespace vela::store {

class TORMDatabase;

// One value slot; only the member of the column's type is meaningful. The numeric members
// share storage (a fresh slot is all zero bits: 0, 0.0 and the zero date alike).
struct TValueData {
    QString Str;
    QByteArray Blob;
    union {
        qint64 Int = 0;
        TDateTime Date;  // day count, see orm_Values.h
        double Flt;
    };
    bool Bool = false;
};

struct TORMFieldValue {
    TValueData Value;
    TValueData OldValue;
    bool Modified = false;
    bool New = false;  // never set
};

// One column of the row store.
class TORMColumnTableDef {
public:
    TORMColumnTableDef(const QString& fieldName, TFieldTypes type, int size);

    QString FieldName;
    TFieldTypes FieldType;
    int FieldSize;  // declared length of string columns, 0 otherwise
    std::vector<TORMFieldValue> Data;

    int Count() const { return static_cast<int>(Data.size()); }
    int Capacity() const { return static_cast<int>(Data.capacity()); }

    QString GetasString(int row) const;
    void SetasString(int row, const QString& value);  // cut to FieldSize when above 0
    qint64 GetasInteger(int row) const;
    void SetasInteger(int row, qint64 value);
    bool GetasBoolean(int row) const;
    void SetasBoolean(int row, bool value);
    TDateTime GetasDateTime(int row) const;
    void SetasDateTime(int row, TDateTime value);
    double GetasFloat(int row) const;
    void SetasFloat(int row, double value);
    QByteArray GetasBlob(int row) const;
    void SetasBlob(int row, const QByteArray& value);

    int IndexOfString(const QString& text) const;        // Latin case ignored; text columns only
    bool CMPString(const QString& text, int row) const;  // Find's matching rule
    QString TryConvertToString(int row) const;           // Find's text form of a cell
    bool Modified() const;
    bool RowModified(int row) const { return Data[CheckRow(row)].Modified; }
    void Commit();  // old value := value, marks cleared
    void Cancel();  // value := old value, marks cleared
    void DropModified();
    void SetCount(int count);
    void Clear();

    const TORMFieldValue& Cell(int row) const { return Data[CheckRow(row)]; }
    TORMFieldValue& Cell(int row) { return Data[CheckRow(row)]; }

private:
    int CheckRow(int row) const;  // "Индекс за границами массива." when outside
    bool SetModifiedMark(TORMFieldValue& cell, bool modified);
    bool FMaybeModified = false;  // false: no cell is modified (saves scanning)
    void CheckText() const;
    void CheckType(TFieldTypes type) const;
};

// Receives committed rows (table, S_ID, flag, isNew); set by the owner to the manager's hook.
using TORMChangeReporter = std::function<void(const QString&, const QString&, int, bool)>;

class TORMDataCache {
public:
    TORMDataCache();

    QString TableName;
    TORMDatabase* Connection = nullptr;
    std::function<void(int)> FOnAdd;  // applies defaults to a row added by Add
    TORMChangeReporter Reporter;      // where RegisterChange sends committed rows

    int GetCount() const { return FCount; }
    int GetFieldsCount() const { return static_cast<int>(CacheTableDef.size()); }
    bool IsNewRecord(int row) const { return FIsNewRecord.at(row); }

    int Add();     // a new row marked new; FOnAdd is called with its index
    int AddRow();  // a row added while loading: not new, no handler
    void Clear();  // drops columns and rows
    void RemoveLastRows(int count);
    TORMColumnTableDef* FieldByName(const QString& name);  // Latin case ignored; null if none
    int IndexOfField(const QString& name) const;
    int ModifiedFlagColumn() const { return FModifiedColumn; }  // S_Modified, -1 when absent
    TORMColumnTableDef& Column(int index) { return CacheTableDef[index]; }
    const TORMColumnTableDef& Column(int index) const { return CacheTableDef[index]; }

    // Drops everything and loads the rows of a prepared, bound statement.
    void FillFromDataSet(sqlite3_stmt* statement, TORMDatabase* connection, const QString& tableName,
                         bool hideDeleted);
    bool Modified() const;
    bool RowIsModified(int row) const;
    // Writes new and changed rows in one transaction; failures are rolled back, logged and
    // swallowed, and the rows keep their pending state.
    void Commit();
    void Cancel();
    void SetAllowRegisterChanges(bool allow) { FAllowRegisterChanges = allow; }
    bool AllowRegisterChanges() const { return FAllowRegisterChanges; }
    void RegisterChange(const QString& table, const QString& id, int flag, bool isNew);

private:
    void AppendRowCells();
    void CommitRows();  // throws on a database failure

    int FCount = 0;
    int FModifiedColumn = -1;
    std::vector<bool> FIsNewRecord;
    bool FAllowRegisterChanges = true;
    std::vector<TORMColumnTableDef> CacheTableDef;
};

}  // namespace vela::store
