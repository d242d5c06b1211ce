// ServiceData: opening tables of the service's store and writing their rows into responses.
#include "client/store/orm_Manager.h"
#include "tools/devservice/ExchangeService.h"

namespace vela::devservice {

using namespace vela::store;

// Rejects an empty name, a name the ORM manager has no class for, and ChangesLog in any letter
// case (SameText) by throwing ServiceError with kError; no object is created for a rejected name.
TORMObjectPtr NewTable(const QString& table) {
    if (table.isEmpty() || ORMManager().GetORMClass(table) == nullptr ||
        SameText(table, QLatin1String("ChangesLog")))
        throw ServiceError(codes::kError, FormatMessage(msg::ObjectNotDefined, table));
    return ORMManager().NewORMObjectByName(table);
}

// The conditions are taken by value so their field names and types can be rewritten here without
// touching the caller's copy; an unknown field throws before anything is opened.
TORMObjectPtr OpenTable(const QString& table, TORMWhereItems conditions) {
    TORMObjectPtr object = NewTable(table);
    for (TORMWhereItem& item : conditions.Items) {
        const TFieldDef def = object->GetFieldDef(item.FieldName);
        if (def.FieldType == ftUnknown)
            throw ServiceError(codes::kError, FormatMessage(msg::FieldNotFound, item.FieldName));
        // The condition is passed on with the definition's field name rather than the name as
        // asked for.
        item.FieldName = def.FieldName;
        if (item.ValueType == ftUnknown) item.ValueType = def.FieldType;
    }
    // With no conditions, Where is skipped, so the whole table is opened.
    if (!conditions.Items.empty()) object->Where(conditions);
    object->Open();
    return object;
}

TORMObjectPtr OpenTableWhere(const QString& table, const QString& field, const QString& value) {
    return OpenTable(table, UnionAND({Compare(field, coEqual, value)}));
}

// Each field is named by its PropName when it has one, else by its FieldName, and keeps the
// object's field order.
FieldList RowFields(TORMObject& object) {
    FieldList fields;
    for (const TFieldDef& def : object.FieldsDef()) {
        const QString name = def.PropName.isEmpty() ? def.FieldName : def.PropName;
        if (SameText(name, QLatin1String("Password")) &&
            SameText(object.TableName(), QLatin1String("Users"))) {
            fields.emplace_back(name, QString());  // the stored hash never leaves the service
            continue;
        }
        fields.emplace_back(name, object.GetFieldValue(def));
    }
    return fields;
}

QDomElement AddSection(TORMResponse& response, const QString& name, const QString& command) {
    QDomElement section = response.CreateDataNode(QStringLiteral("references"));
    section.setAttribute(QStringLiteral("name"), name);
    if (!command.isEmpty()) section.setAttribute(QStringLiteral("command"), command);
    return section;
}

// A field with an empty value gets no text node, so an empty value and an absent one read the same
// in the response; the row joins the section only after all its fields are built.
void AddRow(TORMResponse& response, QDomElement& section, const FieldList& fields) {
    QDomElement row = response.CreateNode(QStringLiteral("row"));
    for (const auto& [name, value] : fields) {
        QDomElement field = response.CreateNode(QStringLiteral("field"));
        field.setAttribute(QStringLiteral("name"), name);
        if (!value.isEmpty()) field.appendChild(response.XMLDocument.createTextNode(value));
        row.appendChild(field);
    }
    section.appendChild(row);
}

void AddObjectRow(TORMResponse& response, QDomElement& section, TORMObject& object) {
    AddRow(response, section, RowFields(object));
}

}  // namespace vela::devservice
