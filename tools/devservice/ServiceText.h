// ServiceText: small text forms the service reads — the comma-text list of command arguments,
// dotted product versions, and the placeholders of the seed fixture. No I/O here.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include "common/CommaText.h"

namespace vela::devservice {

// Splits a comma-text list of command arguments: items separated by ","; an item in double quotes
// may hold commas, spaces and doubled quotes. The service reads leniently: unquoted items are trimmed.
inline QStringList SplitCommaText(const QString& text) {
    return vela::FromCommaText(text, vela::CommaSpaces::Trim);
}

// Compares dotted versions ("1.2.10.0") part by part as numbers; missing parts count as 0 and a
// part that is not a number counts as 0. Returns <0, 0 or >0.
int CompareVersions(const QString& a, const QString& b);

// Replaces "${NAME}" by values[NAME] and "${NOW}", "${NOW-3d}", "${NOW+2h}", "${NOW-30m}" by
// the exchange's date text of that moment relative to now. Unknown names stay as they are.
QString ExpandPlaceholders(const QString& text, const QHash<QString, QString>& values, const QDateTime& now);

// A file name reduced to its last path part with only safe characters; empty when nothing is left.
QString SafeFileName(const QString& name);

// The text cut to its first max characters with a note of how much was left out: what a message
// quotes from a request or statement stays short however long the original is.
QString ClipText(const QString& text, qsizetype max);

}  // namespace vela::devservice
