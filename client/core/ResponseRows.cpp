// Rows of exchange responses.
#include "client/core/ResponseRows.h"

#include <QDateTime>

#include "client/store/orm_Common.h"
#include "client/store/orm_Exchange.h"

namespace vela::core {

namespace {

TResponseRow FieldsOf(const vela::store::TPacketNode& row) {
    TResponseRow fields;
    for (vela::store::TPacketNode field = row.firstChildElement(); !field.isNull();
         field = field.nextSiblingElement())
        fields.insert(field.attribute(QStringLiteral("name")), field.text());
    return fields;
}

}  // namespace

TResponseRows::TResponseRows(const vela::store::TORMResponse* response) {
    if (response == nullptr) return;
    for (const vela::store::TPacketNode& section : response->DataSections(QStringLiteral("references"))) {
        std::vector<TResponseRow> rows;
        for (vela::store::TPacketNode row = section.firstChildElement(QStringLiteral("row")); !row.isNull();
             row = row.nextSiblingElement(QStringLiteral("row")))
            rows.push_back(FieldsOf(row));
        FReferences.emplace_back(section.attribute(QStringLiteral("name")), std::move(rows));
    }
}

std::vector<TResponseRow> TResponseRows::Rows(const QString& name) const {
    std::vector<TResponseRow> rows;
    for (const auto& [reference, its] : FReferences)
        if (reference.compare(name, Qt::CaseInsensitive) == 0)
            rows.insert(rows.end(), its.begin(), its.end());
    return rows;
}

std::vector<TResponseRow> ReferenceRows(const vela::store::TORMResponse* response, const QString& name) {
    return TResponseRows(response).Rows(name);
}

QDateTime ResponseDate(const QString& text) {
    if (text.trimmed().isEmpty()) return {};
    try {
        return vela::store::ORMStrToDateTime(text.trimmed());
    } catch (const std::exception&) {
        return {};
    }
}

double ResponseDays(const QString& text) {
    if (text.trimmed().isEmpty()) return 0;
    try {
        return vela::store::ORMStrToDays(text.trimmed());
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace vela::core
