// orm_Attributes: class-level facts computed from the declarations, and TFieldDef texts.
#include "client/store/orm_Attributes.h"

#include <QUuid>

namespace vela::store {

QString ZeroIID() {
    return QStringLiteral("{00000000-0000-0000-0000-000000000000}");
}

bool TORMClassInfo::InheritsFrom(TORMClass other) const {
    for (TORMClass c = this; c; c = c->Parent) {
        if (c == other) return true;
    }
    return false;
}

bool TORMClassInfo::HasTableName() const {
    for (TORMClass c = this; c; c = c->Parent) {
        if (!c->TableDefs.empty()) return true;
    }
    return false;
}

QString TORMClassInfo::TableName() const {
    for (TORMClass c = this; c; c = c->Parent) {
        if (!c->TableDefs.empty()) return c->TableDefs.back().TableName;
    }
    if (!Parent) return QString();  // TORMObject itself has no table
    throw ORMException(-1, QStringLiteral("Для объекта [") + ClassName +
                               QStringLiteral("] не найден атрибут [ORMTableDef]"));
}

QString TORMClassInfo::IID() const {
    if (Interfaces.size() != 1) return ZeroIID();
    const QUuid id(Interfaces.front());
    return id.toString(QUuid::WithBraces).toUpper();
}

TDataExcangeType TORMClassInfo::ExchangeWay() const {
    for (TORMClass c = this; c; c = c->Parent) {
        for (auto it = c->TableDefs.rbegin(); it != c->TableDefs.rend(); ++it) {
            if (it->DataExcangeType != detUndefined) return it->DataExcangeType;
        }
    }
    return detUndefined;
}

QString TORMClassInfo::PreprocesValue(const QString& value) const {
    if (PreprocesHook) return PreprocesHook(this, value);
    if (!value.contains(QLatin1Char('%'))) return value;
    QString out = value;
    if (out.contains(QLatin1String("%tablename%"), Qt::CaseInsensitive)) {
        out.replace(QLatin1String("%tablename%"), TableName(), Qt::CaseInsensitive);
    }
    out.replace(QLatin1String("%iid%"), IID(), Qt::CaseInsensitive);
    return out;
}

std::vector<const TORMPropertyDecl*> TORMClassInfo::AllProperties() const {
    std::vector<const TORMPropertyDecl*> out;
    for (TORMClass c = this; c; c = c->Parent) {
        for (const auto& p : c->Properties)
            out.push_back(&p);
    }
    return out;
}

QString TFieldDef::TypeText() const {
    QString text = FieldTypeToString(FieldType);
    if (FieldType == ftString) text += QStringLiteral("(%1)").arg(Size);
    return text;
}

QString TFieldDef::toString() const {
    const QChar dot = QLatin1Char('.');
    return PropName + dot + FieldName + dot + TypeText() + dot + IndexName + dot + OldFieldNames + dot +
           DefValue + dot + ObjectIID + dot + (Encrypt ? QStringLiteral("-1") : QStringLiteral("0"));
}

QString TFieldDef::GetDBType() const {
    return FieldTypeToDBType(FieldType, Size);
}

}  // namespace vela::store
