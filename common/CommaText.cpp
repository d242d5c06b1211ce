// Comma text writer and reader.
#include "common/CommaText.h"

namespace vela {

namespace {

// Control characters, spaces, commas and quotes force quoting; an empty item stays unquoted.
bool NeedsQuotes(const QString& item) {
    for (const QChar c : item)
        if (c.unicode() <= 0x20 || c == QLatin1Char(',') || c == QLatin1Char('"')) return true;
    return false;
}

}  // namespace

QString ToCommaText(const QStringList& items) {
    QStringList out;
    out.reserve(items.size());
    for (const QString& item : items) {
        if (!NeedsQuotes(item)) {
            out << item;
            continue;
        }
        QString quoted = item;
        // Inner quotes are doubled, so a"b becomes "a""b".
        quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
        out << QLatin1Char('"') + quoted + QLatin1Char('"');
    }
    return out.join(QLatin1Char(','));
}

QStringList FromCommaText(const QString& text, CommaSpaces spaces) {
    const bool trim = spaces == CommaSpaces::Trim;
    QStringList items;
    // Empty text, or text of spaces only when trimming, gives no items rather than one empty item.
    if (trim ? text.trimmed().isEmpty() : text.isEmpty()) return items;
    const qsizetype n = text.size();
    // Running to i == n makes a trailing comma yield a final empty item: "a," gives "a" and "".
    for (qsizetype i = 0; i <= n; ++i) {  // each round ends on the comma after its item (or past the end)
        while (trim && i < n && text[i] == QLatin1Char(' '))
            ++i;
        QString item;
        const bool quoted = i < n && text[i] == QLatin1Char('"');
        if (quoted) {
            for (++i; i < n; ++i) {
                if (text[i] != QLatin1Char('"')) {
                    item += text[i];
                } else if (i + 1 < n && text[i + 1] == QLatin1Char('"')) {
                    item += QLatin1Char('"');
                    ++i;
                } else {
                    ++i;  // the closing quote
                    break;
                }
            }
        }
        // Text after a closing quote joins the item: "ab"cd gives abcd.
        while (i < n && text[i] != QLatin1Char(','))
            item += text[i++];
        // Quoted items are kept as written; only unquoted ones are trimmed.
        items << (trim && !quoted ? item.trimmed() : item);
    }
    return items;
}

}  // namespace vela
