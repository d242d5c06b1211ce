// Reading the named references of an exchange response as rows of name → text fields.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>

#include <memory>
#include <vector>

namespace vela::store {
class TORMResponse;
}

namespace vela::core {

using TResponseRow = QHash<QString, QString>;

// The rows of every reference of that name (case ignored), in document order.
std::vector<TResponseRow> ReferenceRows(const vela::store::TORMResponse* response, const QString& name);

// One response of the data service as the pages read it. It keeps the response and copies out the
// rows of a reference only when a page asks for it: a reply carries every reference of its command,
// and a page reads one or two of them.
class TResponseRows {
public:
    TResponseRows() = default;  // no response: no rows
    explicit TResponseRows(std::shared_ptr<const vela::store::TORMResponse> response);
    // The rows of every reference of that name (case ignored), in document order.
    std::vector<TResponseRow> Rows(const QString& name) const;

private:
    std::shared_ptr<const vela::store::TORMResponse> FResponse;
};

// Exchange date text to local time; invalid for an empty or unreadable text.
QDateTime ResponseDate(const QString& text);
// The same in days since 30.12.1899 (0 for an empty or unreadable text).
double ResponseDays(const QString& text);

}  // namespace vela::core
