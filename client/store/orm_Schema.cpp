// orm_Schema: the schema check of one table: creates a missing table, or rebuilds a table whose
// declared columns changed through a "_tmp" copy, renaming columns through their former names.
#include "client/store/orm_Manager.h"

namespace vela::store {

namespace {

const QString kCRLF = QStringLiteral("\r\n");
const QString kGo = QStringLiteral("\r\nGO\r\n");

QString ExistingTypeText(const TDBColumnInfo& column) {
    const TFieldTypes type = DBTypeToFieldType(column.BaseType);
    QString text = FieldTypeToString(type);
    if (type == ftString) text += QStringLiteral("(%1)").arg(column.Length);
    return text;
}

QString LogLine(const char* format, const QStringList& args) {
    QString text = QString::fromUtf8(format);
    for (const QString& a : args) {
        const int at = text.indexOf(QLatin1String("%s"));
        if (at >= 0) text.replace(at, 2, a);
    }
    return text + kCRLF;
}

QString CreateStatement(const QString& table, const std::vector<TFieldUpdateInfo>& fields) {
    QStringList columns;
    for (const auto& f : fields)
        columns << kCRLF + f.FieldName + QLatin1Char(' ') + f.FieldType;
    return QStringLiteral("Create table ") + table + QStringLiteral(" (") + columns.join(QLatin1Char(',')) +
           QLatin1Char(')') + kGo;
}

QString CreateIndex(const QString& table, const TFieldUpdateInfo& f) {
    return QStringLiteral("create index ") + f.IndexName + QStringLiteral(" on ") + table + QLatin1Char('(') +
           f.FieldName + QLatin1Char(')') + kGo;
}

}  // namespace

QString BuildTableScript(const QString& tableName, const TFieldDefs& defs,
                         const std::vector<TDBColumnInfo>& existing, QString& log) {
    TTableUpdateInfo info;
    info.TableName = tableName;
    info.IsNew = existing.empty();
    for (const TFieldDef& def : defs) {
        TFieldUpdateInfo f;
        f.FieldName = def.FieldName;
        f.OldFieldName = def.OldFieldNames;
        f.IndexName = def.IndexName;
        f.FieldType = def.GetDBType();
        info.Fields.push_back(f);
    }

    // Source column of each field that matched an existing one ("" when none matched).
    std::vector<QString> sources(defs.size());
    for (size_t i = 0; i < defs.size(); ++i) {
        const TFieldDef& def = defs[i];
        TFieldUpdateInfo& f = info.Fields[i];
        const TDBColumnInfo* match = nullptr;
        bool renamed = false;
        for (const TDBColumnInfo& column : existing) {
            if (column.Name == def.FieldName) {
                match = &column;
                break;
            }
            if (!def.OldFieldNames.isEmpty() && column.Name == def.OldFieldNames) {
                match = &column;
                renamed = true;
                break;
            }
        }
        f.IsNewField = match == nullptr;
        if (!match) {
            info.IsUpdate = true;
            log += LogLine("[%s]: новое поле [%s], тип [%s]", {tableName, def.FieldName, f.FieldType});
            continue;
        }
        sources[i] = match->Name;
        const TFieldTypes existingType = DBTypeToFieldType(match->BaseType);
        const bool changed =
            def.FieldType == ftString ? match->Length != def.Size : existingType != def.FieldType;
        if (renamed) {
            log += LogLine("[%s]: поле [%s] переименовано в[%s]", {tableName, match->Name, def.FieldName});
        }
        if (changed) {
            log += LogLine("[%s]: тип поля [%s] изменен с [%s] на [%s]",
                           {tableName, match->Name, ExistingTypeText(*match), def.TypeText()});
        }
        f.IsModified = renamed || changed;
        if (f.IsModified) info.IsUpdate = true;
    }

    QString script;
    if (info.IsNew) {
        log += LogLine("Новая таблица [%s]", {tableName});
        script = CreateStatement(tableName, info.Fields);
        for (const auto& f : info.Fields) {
            if (!f.IndexName.isEmpty()) script += CreateIndex(tableName, f);
        }
        return script;
    }
    if (!info.IsUpdate) return QString();

    const QString tmp = tableName + QStringLiteral("_tmp");
    script = QStringLiteral("alter table ") + tableName + QStringLiteral(" rename to ") + tmp + kGo;
    script += CreateStatement(tableName, info.Fields);
    QStringList targets, from;
    for (size_t i = 0; i < defs.size(); ++i) {
        if (sources[i].isEmpty()) continue;
        targets << info.Fields[i].FieldName;
        from << sources[i];
    }
    // With nothing to copy the statement would not parse and would undo the whole rebuild.
    if (!targets.isEmpty()) {
        script += QStringLiteral("insert into ") + tableName + QLatin1Char('(') +
                  targets.join(QLatin1Char(',')) + QStringLiteral(") select ") + from.join(QLatin1Char(',')) +
                  QStringLiteral(" from ") + tmp + kGo;
    }
    script += QStringLiteral("drop table ") + tmp + kGo;
    for (const auto& f : info.Fields) {
        if (f.IndexName.isEmpty()) continue;
        script += QStringLiteral("drop index if exists ") + f.IndexName + kGo;
        script += CreateIndex(tableName, f);
    }
    return script;
}

}  // namespace vela::store
