// Reading the named references of an exchange response as rows of name → text fields.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>

#include <vector>

namespace vela::store {
class TORMResponse;
}

namespace vela::ui {

using TResponseRow = QHash<QString, QString>;

// The rows of every reference of that name (case ignored), in document order.
std::vector<TResponseRow> ReferenceRows(const vela::store::TORMResponse* response, const QString& name);

// Exchange date text to local time; invalid for an empty or unreadable text.
QDateTime ResponseDate(const QString& text);
// The same in days since 30.12.1899 (0 for an empty or unreadable text).
double ResponseDays(const QString& text);

}  // namespace vela::ui
