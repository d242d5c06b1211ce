// Rows of exchange responses.
#include "client/core/ResponseRows.h"

#include <QDateTime>

#include <utility>

#include "client/store/ShownText.h"
#include "client/store/orm_Exchange.h"
#include "client/store/orm_Values.h"
#include "common/BaseLog.h"

namespace vela::core {

namespace {

// Each child element of a row becomes one entry keyed by its name attribute; when two fields share
// a name, QHash::insert keeps the later text.
TResponseRow FieldsOf(const vela::store::TPacketNode& row) {
    TResponseRow fields;
    for (vela::store::TPacketNode field = row.firstChildElement(); !field.isNull();
         field = field.nextSiblingElement())
        fields.insert(field.attribute(QStringLiteral("name")), field.text());
    return fields;
}

}  // namespace

TResponseRows::TResponseRows(std::shared_ptr<const vela::store::TORMResponse> response)
    : FResponse(std::move(response)) {}

std::vector<TResponseRow> TResponseRows::Rows(const QString& name) const {
    // A default-constructed object holds a null response, which ReferenceRows turns into an empty
    // list.
    return ReferenceRows(FResponse.get(), name);
}

std::vector<TResponseRow> ReferenceRows(const vela::store::TORMResponse* response, const QString& name) {
    std::vector<TResponseRow> rows;
    // A null response yields an empty list, not an error.
    if (response == nullptr) return rows;
    QList<vela::store::TPacketNode> sections;
    try {
        sections = response->DataSections(QStringLiteral("references"));
    } catch (const std::exception& e) {
        // The pages call this from the windows: a packet that cannot be read shows no rows.
        _Log(QStringLiteral("Exchange"), vela::store::ShownText(QString::fromUtf8(e.what())));
        return rows;
    }
    for (const vela::store::TPacketNode& section : sections) {
        // Sections with another name, compared ignoring case, are skipped; several sections with
        // the same name all contribute their rows, one after the other.
        if (section.attribute(QStringLiteral("name")).compare(name, Qt::CaseInsensitive) != 0) continue;
        for (vela::store::TPacketNode row = section.firstChildElement(QStringLiteral("row")); !row.isNull();
             row = row.nextSiblingElement(QStringLiteral("row")))
            rows.push_back(FieldsOf(row));
    }
    return rows;
}

QDateTime ResponseDate(const QString& text) {
    // The text is trimmed before parsing; an all-blank text gives an invalid QDateTime without
    // calling the parser, and a parse error gives one too.
    if (text.trimmed().isEmpty()) return {};
    try {
        return vela::store::ORMStrToDateTime(text.trimmed());
    } catch (const std::exception&) {
        return {};
    }
}

double ResponseDays(const QString& text) {
    // Blank or unreadable text gives 0, which a caller cannot tell apart from the day count 0
    // itself.
    if (text.trimmed().isEmpty()) return 0;
    try {
        return vela::store::ORMStrToDays(text.trimmed());
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace vela::core
