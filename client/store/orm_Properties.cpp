// orm_Properties: the store-properties entity ("S_Properties").
#include "client/store/orm_Properties.h"

#include "client/store/orm_Manager.h"

namespace vela::store {

TORMClass TORMDBProperties::ClassInfo() {
    static const TORMClassInfo info =
        TORMClassDecl<TORMDBProperties>(QStringLiteral("TORMDBProperties"), TORMObject::ClassInfo())
            .Implements(QStringLiteral("{5E1F2A3C-8B47-4D2E-9A61-3C0F7B2D4E58}"))
            .Table(QString::fromLatin1(kPropertiesTable), detNone)
            .Property(
                QStringLiteral("Name"),
                ORMFieldDef{
                    QStringLiteral("Name"), ftString, 100, {}, {}, {}, false, QStringLiteral("Имя свойства")})
            .Property(QStringLiteral("Value"), ORMFieldDef{QStringLiteral("Value"),
                                                           ftString,
                                                           100,
                                                           {},
                                                           {},
                                                           {},
                                                           false,
                                                           QStringLiteral("Значение Свойства")})
            .Build();
    return &info;
}

void TORMDBProperties::ReadProperties() {
    // IsORMDatabase is set when any table name matches the properties table, ignoring case;
    // TablesList keeps the full list.
    TablesList = ORMManager().DB.TableNames();
    IsORMDatabase = false;
    for (const QString& name : TablesList) {
        if (SameText(name, QLatin1String(kPropertiesTable))) IsORMDatabase = true;
    }
    // When the table is absent, DBVersion keeps its previous value and no rows are loaded.
    if (!IsORMDatabase) return;
    Clear();
    // Open loads the property rows that GetPropValue searches next.
    Open();
    bool ok = false;
    // A missing "Version" row yields the default "-1", and non-numeric text fails toInt; both end
    // as -1, while "12" gives 12.
    const int version = GetPropValue(QStringLiteral("Version"), QStringLiteral("-1")).toInt(&ok);
    DBVersion = ok ? version : -1;
}

QString TORMDBProperties::GetPropValue(const QString& name, const QString& defaultValue) {
    TORMColumnTableDef* names = DataCache().FieldByName(QStringLiteral("Name"));
    TORMColumnTableDef* values = DataCache().FieldByName(QStringLiteral("Value"));
    if (!names) ORMErrorFmt(QString::fromUtf8(msg::FieldNotFound), QStringLiteral("Name"));
    if (!values) ORMErrorFmt(QString::fromUtf8(msg::FieldNotFound), QStringLiteral("Value"));
    // A row index found in the Name column is read from the Value column, so both columns share
    // row positions; a negative index means no such name.
    const int row = names->IndexOfString(name);
    return row < 0 ? defaultValue : values->GetasString(row);
}

void TORMDBProperties::SetPropValue(const QString& name, const QString& value) {
    TORMColumnTableDef* names = DataCache().FieldByName(QStringLiteral("Name"));
    if (!names) ORMErrorFmt(QString::fromUtf8(msg::FieldNotFound), QStringLiteral("Name"));
    const int row = names->IndexOfString(name);
    // The found row is made current, or a new row is appended, before the setters run so that they
    // write into that row.
    if (row >= 0) {
        SetCurrentIndex(row);
    } else {
        Append();
    }
    SetValueText(value);
    SetName(name);
    // Commit writes the changed or appended row to the database.
    Commit();
}

}  // namespace vela::store
