// Rows of exchange responses.
#include "client/ui/ResponseRows.h"

#include <QDateTime>

#include "client/store/orm_Common.h"
#include "client/store/orm_Exchange.h"

namespace vela::ui {

// Only sections of the response's "references" data whose name attribute matches are read. Rows
// from several matching sections are appended one after another, and a field name repeated within
// a row keeps its last text.
std::vector<TResponseRow> ReferenceRows(const vela::store::TORMResponse* response, const QString& name) {
    std::vector<TResponseRow> rows;
    if (response == nullptr) return rows;
    for (const vela::store::TPacketNode& section : response->DataSections(QStringLiteral("references"))) {
        if (section.attribute(QStringLiteral("name")).compare(name, Qt::CaseInsensitive) != 0) continue;
        for (vela::store::TPacketNode row = section.firstChildElement(QStringLiteral("row")); !row.isNull();
             row = row.nextSiblingElement(QStringLiteral("row"))) {
            TResponseRow fields;
            for (vela::store::TPacketNode field = row.firstChildElement(); !field.isNull();
                 field = field.nextSiblingElement())
                fields.insert(field.attribute(QStringLiteral("name")), field.text());
            rows.push_back(std::move(fields));
        }
    }
    return rows;
}

// Surrounding spaces are trimmed, and any exception from the conversion gives an invalid
// QDateTime.
QDateTime ResponseDate(const QString& text) {
    if (text.trimmed().isEmpty()) return {};
    try {
        return vela::store::ORMStrToDateTime(text.trimmed());
    } catch (const std::exception&) {
        return {};
    }
}

// Likewise, an exception gives 0, which lies below the 1 that ServiceIntervalText takes for unset.
double ResponseDays(const QString& text) {
    if (text.trimmed().isEmpty()) return 0;
    try {
        return vela::store::ORMStrToDays(text.trimmed());
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace vela::ui
