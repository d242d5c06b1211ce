// ServiceText: version comparison, fixture placeholders and safe file names.
#include "tools/devservice/ServiceText.h"

#include "client/store/orm_Values.h"

#include <QRegularExpression>

namespace vela::devservice {

int CompareVersions(const QString& a, const QString& b) {
    const QStringList pa = a.trimmed().split(QLatin1Char('.'));
    const QStringList pb = b.trimmed().split(QLatin1Char('.'));
    for (qsizetype i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        const qint64 va = i < pa.size() ? pa[i].trimmed().toLongLong() : 0;
        const qint64 vb = i < pb.size() ? pb[i].trimmed().toLongLong() : 0;
        if (va != vb) return va < vb ? -1 : 1;
    }
    return 0;
}

QString ExpandPlaceholders(const QString& text, const QHash<QString, QString>& values, const QDateTime& now) {
    // Group 1 is the name (letters and underscore only), groups 2 to 4 the optional sign, amount
    // and unit; a token such as "${A1}" does not match at all and is copied with the plain text.
    static const QRegularExpression token(QStringLiteral(R"(\$\{([A-Za-z_]+)(?:([+-])(\d+)([dhm]))?\})"));
    QString out;
    qsizetype last = 0;
    auto it = token.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += text.mid(last, m.capturedStart() - last);
        last = m.capturedEnd();
        const QString name = m.captured(1);
        // NOW is tested before the table, so a "NOW" entry in values never applies. Example:
        // "${NOW-3d}" gives 3 × 86400 = 259200 seconds, negated; a bare "${NOW}" keeps 0.
        if (name == QLatin1String("NOW")) {
            qint64 seconds = 0;
            if (m.hasCaptured(3)) {
                const qint64 amount = m.captured(3).toLongLong();
                const QString unit = m.captured(4);
                seconds = amount * (unit == QLatin1String("d")   ? 86400
                                    : unit == QLatin1String("h") ? 3600
                                                                 : 60);
                if (m.captured(2) == QLatin1String("-")) seconds = -seconds;
            }
            out += store::ORMDateTimeToStr(now.addSecs(seconds));
        } else if (values.contains(name) && !m.hasCaptured(2)) {
            out += values.value(name);
        } else {
            out += m.captured(0);
        }
    }
    // The tail after the last match; text without any token comes back whole.
    out += text.mid(last);
    return out;
}

QString SafeFileName(const QString& name) {
    QString base = name;
    // Both separators count, so "C:\dir\a b.txt" and "../a b.txt" both reduce to "a b.txt" and
    // then "a_b.txt"; characters outside the kept set are dropped, not replaced.
    const qsizetype slash = std::max(base.lastIndexOf(QLatin1Char('/')), base.lastIndexOf(QLatin1Char('\\')));
    if (slash >= 0) base = base.mid(slash + 1);
    QString out;
    for (QChar c : base) {
        if (c.isLetterOrNumber() || c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char('_'))
            out += c;
        else if (c == QLatin1Char(' '))
            out += QLatin1Char('_');
    }
    // Stripping leading dots keeps the result from being ".." or a hidden name: ".." ends up
    // empty.
    while (out.startsWith(QLatin1Char('.')))
        out.remove(0, 1);
    return out.left(150);
}

QString ClipText(const QString& text, qsizetype max) {
    if (text.size() <= max) return text;
    // Example: 10 characters with max 4 give the first 4 followed by "… [6 more characters]".
    return text.left(max) + QStringLiteral("… [%1 more characters]").arg(text.size() - max);
}

}  // namespace vela::devservice
