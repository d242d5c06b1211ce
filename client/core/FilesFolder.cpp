// Safe local names for received files.
#include "client/core/FilesFolder.h"

#include <QFileInfo>

namespace vela::core {

QString UniqueFileInFolder(const QString& folder, const QString& fileName) {
    QString name = fileName;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    name = name.section(QLatin1Char('/'), -1).trimmed();
    QString clean;
    for (const QChar c : name)
        if (c.unicode() >= 0x20) clean += c;  // no control characters in a file name
    if (clean.isEmpty() || clean == QLatin1String(".") || clean == QLatin1String("..")) return {};
    const QFileInfo info(clean);
    const QString base = info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    QString candidate = folder + clean;
    for (int n = 1; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++n)
        candidate = folder + QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(suffix);
    return candidate;
}

}  // namespace vela::core
