// orm_RowCache: the row store of an open object and the SQL it writes on Commit.
#include "client/store/orm_RowCache.h"

#include "client/store/orm_Database.h"
#include "common/BaseLog.h"

#include <sqlite3.h>
#include <algorithm>
#include <cmath>
#include <memory>

namespace vela::store {

namespace {

bool FloatsDiffer(double a, double b) {
    const double smaller = std::min(std::fabs(a), std::fabs(b));
    return std::fabs(a - b) > std::max(1e-16, smaller * 1e-16);
}

bool ValuesDiffer(TFieldTypes type, const TValueData& a, const TValueData& b) {
    switch (type) {
        case ftString:
        case ftText:
            return a.Str != b.Str;
        case ftInteger:
            return a.Int != b.Int;
        case ftBoolean:
            return a.Bool != b.Bool;
        case ftDateTime:
            return a.Date != b.Date;
        case ftFloat:
            return FloatsDiffer(a.Flt, b.Flt);
        case ftBlob:
            return a.Blob != b.Blob;
        default:
            return false;
    }
}

QString ColumnText(sqlite3_stmt* st, int col) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
    return QString::fromUtf8(text ? text : "", sqlite3_column_bytes(st, col));
}

void ReadCell(sqlite3_stmt* st, int col, TFieldTypes type, TValueData& value) {
    if (sqlite3_column_type(st, col) == SQLITE_NULL) return;  // zero value
    switch (type) {
        case ftString:
        case ftText:
            value.Str = ColumnText(st, col);
            break;
        case ftInteger:
            value.Int = sqlite3_column_int64(st, col);
            break;
        case ftBoolean:
            value.Bool = sqlite3_column_int64(st, col) != 0;
            break;
        case ftDateTime:
            value.Date = sqlite3_column_double(st, col);
            break;
        case ftFloat:
            value.Flt = sqlite3_column_double(st, col);
            break;
        case ftBlob: {
            const int size = sqlite3_column_bytes(st, col);
            value.Blob = QByteArray(static_cast<const char*>(sqlite3_column_blob(st, col)), size);
            break;
        }
        default:
            break;
    }
}

const QString kIDColumn = QStringLiteral("S_ID");
const QString kDeletedColumn = QStringLiteral("S_Deleted");

}  // namespace

// ---------------------------------------------------------------- TORMColumnTableDef

TORMColumnTableDef::TORMColumnTableDef(const QString& fieldName, TFieldTypes type, int size)
    : FieldName(fieldName), FieldType(type), FieldSize(type == ftString ? size : 0) {}

bool TORMColumnTableDef::SetModifiedMark(TORMFieldValue& cell, bool modified) {
    cell.Modified = modified;
    FMaybeModified = FMaybeModified || modified;
    return modified;
}

int TORMColumnTableDef::CheckRow(int row) const {
    if (row < 0 || row >= Count()) ORMError(QString::fromUtf8(msg::IndexOutOfRange));
    return row;
}

void TORMColumnTableDef::CheckText() const {
    if (FieldType != ftString && FieldType != ftText) ORMError(QString::fromUtf8(msg::TypeMismatch));
}

void TORMColumnTableDef::CheckType(TFieldTypes type) const {
    if (FieldType != type) ORMError(QString::fromUtf8(msg::TypeMismatch));
}

QString TORMColumnTableDef::GetasString(int row) const {
    CheckText();
    return Cell(row).Value.Str;
}

void TORMColumnTableDef::SetasString(int row, const QString& value) {
    CheckText();
    TORMFieldValue& cell = Cell(row);
    cell.Value.Str = FieldSize > 0 && value.size() > FieldSize ? value.left(FieldSize) : value;
    SetModifiedMark(cell, cell.Value.Str != cell.OldValue.Str);
}

qint64 TORMColumnTableDef::GetasInteger(int row) const {
    CheckType(ftInteger);
    return Cell(row).Value.Int;
}

void TORMColumnTableDef::SetasInteger(int row, qint64 value) {
    CheckType(ftInteger);
    TORMFieldValue& cell = Cell(row);
    cell.Value.Int = value;
    SetModifiedMark(cell, cell.Value.Int != cell.OldValue.Int);
}

bool TORMColumnTableDef::GetasBoolean(int row) const {
    CheckType(ftBoolean);
    return Cell(row).Value.Bool;
}

void TORMColumnTableDef::SetasBoolean(int row, bool value) {
    CheckType(ftBoolean);
    TORMFieldValue& cell = Cell(row);
    cell.Value.Bool = value;
    SetModifiedMark(cell, cell.Value.Bool != cell.OldValue.Bool);
}

TDateTime TORMColumnTableDef::GetasDateTime(int row) const {
    CheckType(ftDateTime);
    return Cell(row).Value.Date;
}

void TORMColumnTableDef::SetasDateTime(int row, TDateTime value) {
    CheckType(ftDateTime);
    TORMFieldValue& cell = Cell(row);
    cell.Value.Date = value;
    SetModifiedMark(cell, cell.Value.Date != cell.OldValue.Date);
}

double TORMColumnTableDef::GetasFloat(int row) const {
    CheckType(ftFloat);
    return Cell(row).Value.Flt;
}

void TORMColumnTableDef::SetasFloat(int row, double value) {
    CheckType(ftFloat);
    TORMFieldValue& cell = Cell(row);
    cell.Value.Flt = value;
    SetModifiedMark(cell, FloatsDiffer(cell.Value.Flt, cell.OldValue.Flt));
}

QByteArray TORMColumnTableDef::GetasBlob(int row) const {
    CheckType(ftBlob);
    return Cell(row).Value.Blob;
}

void TORMColumnTableDef::SetasBlob(int row, const QByteArray& value) {
    CheckType(ftBlob);
    TORMFieldValue& cell = Cell(row);
    cell.Value.Blob = value;
    SetModifiedMark(cell, cell.Value.Blob != cell.OldValue.Blob);
}

int TORMColumnTableDef::IndexOfString(const QString& text) const {
    CheckText();
    for (int row = 0; row < Count(); ++row) {
        if (SameText(Data[row].Value.Str, text)) return row;
    }
    return -1;
}

QString TORMColumnTableDef::TryConvertToString(int row) const {
    const TValueData& v = Cell(row).Value;
    switch (FieldType) {
        case ftString:
        case ftText:
            return v.Str;
        case ftInteger:
            return QString::number(v.Int);
        case ftBoolean:
            return v.Bool ? QStringLiteral("-1") : QStringLiteral("0");
        case ftDateTime:
            return ORMLocalDateTimeToStr(v.Date);
        case ftFloat:
            return ORMLocalFloatToStr(v.Flt);
        case ftBlob:
            return QStringLiteral("BLOB");
        default:
            return QString();
    }
}

bool TORMColumnTableDef::CMPString(const QString& text, int row) const {
    if (FieldType == ftString || FieldType == ftText) return Cell(row).Value.Str == text;
    return SameText(TryConvertToString(row), text);
}

bool TORMColumnTableDef::Modified() const {
    if (!FMaybeModified) return false;
    for (const auto& cell : Data) {
        if (cell.Modified) return true;
    }
    return false;
}

void TORMColumnTableDef::Commit() {
    if (!FMaybeModified) return;
    for (auto& cell : Data) {
        if (cell.Modified) cell.OldValue = cell.Value;
        cell.Modified = false;
    }
    FMaybeModified = false;
}

void TORMColumnTableDef::Cancel() {
    for (auto& cell : Data) {
        if (cell.Modified || ValuesDiffer(FieldType, cell.Value, cell.OldValue)) cell.Value = cell.OldValue;
        cell.Modified = false;
    }
    FMaybeModified = false;
}

void TORMColumnTableDef::DropModified() {
    for (auto& cell : Data)
        cell.Modified = false;
    FMaybeModified = false;
}

void TORMColumnTableDef::SetCount(int count) {
    Data.resize(std::max(0, count));
}

void TORMColumnTableDef::Clear() {
    Data.clear();
    FMaybeModified = false;
}

// ---------------------------------------------------------------- TORMDataCache

TORMDataCache::TORMDataCache() = default;

void TORMDataCache::AppendRowCells() {
    for (auto& column : CacheTableDef)
        column.Data.emplace_back();
    FIsNewRecord.push_back(false);
    ++FCount;
}

int TORMDataCache::Add() {
    AppendRowCells();
    const int row = FCount - 1;
    FIsNewRecord[row] = true;
    if (FOnAdd) FOnAdd(row);
    return row;
}

int TORMDataCache::AddRow() {
    AppendRowCells();
    return FCount - 1;
}

void TORMDataCache::Clear() {
    CacheTableDef.clear();
    FModifiedColumn = -1;
    FIsNewRecord.clear();
    FCount = 0;
}

void TORMDataCache::RemoveLastRows(int count) {
    count = std::min(count, FCount);
    for (auto& column : CacheTableDef)
        column.SetCount(FCount - count);
    FIsNewRecord.resize(FCount - count);
    FCount -= count;
}

int TORMDataCache::IndexOfField(const QString& name) const {
    for (int i = 0; i < GetFieldsCount(); ++i) {  // exact spelling first: the usual case
        if (CacheTableDef[i].FieldName == name) return i;
    }
    for (int i = 0; i < GetFieldsCount(); ++i) {
        if (SameText(CacheTableDef[i].FieldName, name)) return i;
    }
    return -1;
}

TORMColumnTableDef* TORMDataCache::FieldByName(const QString& name) {
    const int i = IndexOfField(name);
    return i < 0 ? nullptr : &CacheTableDef[i];
}

void TORMDataCache::FillFromDataSet(sqlite3_stmt* statement, TORMDatabase* connection,
                                    const QString& tableName, bool hideDeleted) {
    Clear();
    Connection = connection;
    TableName = tableName;
    const int columns = sqlite3_column_count(statement);
    std::vector<TORMColumnTableDef> defs;
    for (int i = 0; i < columns; ++i) {
        const char* declared = sqlite3_column_decltype(statement, i);
        QString base;
        int length = 0;
        SplitDBType(QString::fromUtf8(declared ? declared : ""), base, length);
        const TFieldTypes type = DBTypeToFieldType(base);
        if (type == ftUnknown) ORMError(QString::fromUtf8(msg::UnsupportedDataType));
        defs.emplace_back(QString::fromUtf8(sqlite3_column_name(statement, i)), type, length);
    }
    CacheTableDef = std::move(defs);
    FModifiedColumn = IndexOfField(QStringLiteral("S_Modified"));
    if (FModifiedColumn >= 0 && CacheTableDef[FModifiedColumn].FieldType != ftBoolean) FModifiedColumn = -1;
    const int deletedColumn = IndexOfField(kDeletedColumn);
    while (true) {
        const int rc = sqlite3_step(statement);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) RaiseSQLiteError(sqlite3_db_handle(statement), TableName);
        if (hideDeleted && deletedColumn >= 0 && sqlite3_column_int64(statement, deletedColumn) != 0)
            continue;
        const int row = AddRow();
        for (int i = 0; i < columns; ++i) {
            TORMFieldValue& cell = CacheTableDef[i].Data[row];
            ReadCell(statement, i, CacheTableDef[i].FieldType, cell.Value);
            cell.OldValue = cell.Value;
        }
    }
}

bool TORMDataCache::Modified() const {
    for (const auto& column : CacheTableDef) {
        if (column.Modified()) return true;
    }
    return false;
}

bool TORMDataCache::RowIsModified(int row) const {
    for (const auto& column : CacheTableDef) {
        if (column.RowModified(row)) return true;
    }
    return false;
}

void TORMDataCache::Commit() {
    try {
        CommitRows();
    } catch (const EStoreError& e) {
        // Database writes swallow their failures after the rollback; rows stay pending.
        if (Connection) Connection->RollbackTransaction();
        WriteLog(QStringLiteral("Commit"), TableName + QStringLiteral(": ") + e.Message());
    }
}

void TORMDataCache::CommitRows() {
    if (!Connection || !Connection->Active()) ORMError(QString::fromUtf8(msg::ClosedSource));
    std::vector<int> changedColumns;
    for (int i = 0; i < GetFieldsCount(); ++i) {
        if (CacheTableDef[i].FieldType == ftUnknown) ORMError(QString::fromUtf8(msg::NoFieldType));
        if (CacheTableDef[i].Modified()) changedColumns.push_back(i);
    }
    const int idColumn = IndexOfField(kIDColumn);
    struct Report {
        QString id;
        bool isNew;
    };
    std::vector<Report> reports;
    std::unique_ptr<TORMStatement> insert, update;

    Connection->BeginTransaction();
    for (int row = 0; row < FCount; ++row) {
        const bool isNew = FIsNewRecord[row];
        if (!isNew && !RowIsModified(row)) continue;
        if (isNew) {
            if (!insert) {
                QStringList params;
                for (int i = 0; i < GetFieldsCount(); ++i)
                    params << QStringLiteral(":p%1").arg(i);
                insert = std::make_unique<TORMStatement>(
                    Connection->Handle(), QStringLiteral("insert into ") + TableName +
                                              QStringLiteral(" values(") + params.join(QLatin1Char(',')) +
                                              QLatin1Char(')'));
            }
            for (int i = 0; i < GetFieldsCount(); ++i) {
                insert->BindValue(i + 1, CacheTableDef[i].FieldType, CacheTableDef[i].Data[row].Value);
            }
            insert->Step();
            insert->Reset();
        } else {
            if (idColumn < 0) ORMErrorFmt(QString::fromUtf8(msg::FieldNotFound), kIDColumn);
            if (!update) {
                QStringList items;
                for (int i : changedColumns) {
                    items << CacheTableDef[i].FieldName + QStringLiteral(" = :p%1").arg(i);
                }
                update = std::make_unique<TORMStatement>(
                    Connection->Handle(), QStringLiteral("update ") + TableName + QStringLiteral(" set ") +
                                              items.join(QLatin1Char(',')) +
                                              QStringLiteral(" where S_ID=:ID"));
            }
            int param = 1;
            for (int i : changedColumns) {
                update->BindValue(param++, CacheTableDef[i].FieldType, CacheTableDef[i].Data[row].Value);
            }
            // The stored key finds the row even when S_ID itself was edited.
            update->BindText(param, CacheTableDef[idColumn].Data[row].OldValue.Str);
            update->Step();
            update->Reset();
        }
        if (!SameText(TableName, QLatin1String("ChangesLog"))) {
            reports.push_back(
                {idColumn >= 0 ? CacheTableDef[idColumn].Data[row].Value.Str : QString(), isNew});
        }
    }
    insert.reset();
    update.reset();
    Connection->CommitTransaction();

    for (auto& column : CacheTableDef)
        column.Commit();
    std::fill(FIsNewRecord.begin(), FIsNewRecord.end(), false);
    for (const auto& r : reports)
        RegisterChange(TableName, r.id, 1, r.isNew);
}

void TORMDataCache::Cancel() {
    for (auto& column : CacheTableDef)
        column.Cancel();
    int newRows = 0;
    for (int row = FCount - 1; row >= 0 && FIsNewRecord[row]; --row)
        ++newRows;
    RemoveLastRows(newRows);
}

void TORMDataCache::RegisterChange(const QString& table, const QString& id, int flag, bool isNew) {
    if (FAllowRegisterChanges && Reporter) Reporter(table, id, flag, isNew);
}

}  // namespace vela::store
