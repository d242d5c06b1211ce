// Start-up link as an XDG autostart desktop entry.
#include "common/AutoRunLink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include "common/LocalFolders.h"
#include "common/SystemInfo.h"

namespace vela {

namespace {

// One argument of Exec: quoted when it holds a reserved character, with the characters that
// quoting does not protect escaped by a backslash.
QString QuoteExecArgument(const QString& arg) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool needsQuotes = arg.isEmpty();
    for (QChar c : arg)
        if (reserved.contains(c)) needsQuotes = true;
    QString out;
    for (QChar c : arg) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += c;
    }
    out.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return needsQuotes ? QLatin1Char('"') + out + QLatin1Char('"') : out;
}

// The desktop-entry string type escapes a backslash once more.
QString EscapeValue(const QString& v) {
    QString out = v;
    out.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return out;
}

bool HasLineBreak(const QString& s) {
    return s.contains(QLatin1Char('\n')) || s.contains(QLatin1Char('\r'));
}

}  // namespace

QString AutoStartFolder() {
    QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (config.isEmpty()) config = QDir::homePath() + QStringLiteral("/.config");
    return WithTrailingSlash(config) + QStringLiteral("autostart/");
}

QString AutoRunLinkFile(const QString& programName) {
    return QStringLiteral("%1Link for %2").arg(AutoStartFolder(), programName) + QStringLiteral(".desktop");
}

QString DesktopExecValue(const QString& target, const QString& arguments) {
    QString exec = QuoteExecArgument(target);
    for (const QString& a : arguments.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        exec += QLatin1Char(' ') + QuoteExecArgument(a);
    return EscapeValue(exec);
}

bool CreateLink(const QString& target, const QString& linkFile, const QString& description,
                const QString& arguments) {
    if (target.isEmpty() || HasLineBreak(target) || HasLineBreak(arguments) || HasLineBreak(description))
        return false;
    const QFileInfo info(target);
    if (!EnsurePrivateFolder(QFileInfo(linkFile).absolutePath())) return false;
    QString text;
    text += QStringLiteral("[Desktop Entry]\n");
    text += QStringLiteral("Type=Application\n");
    text += QStringLiteral("Name=") + EscapeValue(info.completeBaseName()) + QLatin1Char('\n');
    text += QStringLiteral("Comment=") + EscapeValue(description) + QLatin1Char('\n');
    text += QStringLiteral("Exec=") + DesktopExecValue(target, arguments) + QLatin1Char('\n');
    text += QStringLiteral("Path=") + EscapeValue(info.absolutePath()) + QLatin1Char('\n');
    text += QStringLiteral("Terminal=false\n");
    text += QStringLiteral("X-GNOME-Autostart-enabled=true\n");
    QSaveFile file(linkFile);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(text.toUtf8());
    return file.commit();
}

void CheckAutoRun(bool enable) {
    try {
        const QString program = QStringLiteral("Vela_Client");
        const QString link = AutoRunLinkFile(program);
        if (!enable) {
            QFile::remove(link);
            return;
        }
        CreateLink(ExecutablePath(), link, QStringLiteral("Link for ") + program, QStringLiteral("/AutoRun"));
    } catch (...) {
        // The link is a convenience; start-up goes on without it.
    }
}

void RenewAutoRun(bool& choice) {
    if (!choice && QFileInfo::exists(AutoRunLinkFile())) choice = true;
    CheckAutoRun(choice);
}

}  // namespace vela
