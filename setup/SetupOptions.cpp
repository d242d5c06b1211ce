/*
 * Reads the installer's options from INI files beside it and recognises an uninstall request.
 * ReadFile applies one file onto a TSetupOptions and leaves keys the file lacks unchanged, so
 * ReadSetupOptions can layer a settings file over an IncludedSetup file before filling in the
 * default names. CaptionText and ControlText substitute those names into texts.
 */
#include "setup/SetupOptions.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace vela::setup {
namespace {

void ReadFile(const QString& path, TSetupOptions& o) {
    QSettings ini(path, QSettings::IniFormat);
    const auto text = [&ini](const char* key, QString& target) {
        const QVariant v = ini.value(QString::fromLatin1(key));
        // Example: "a,b" comes back as the list ["a","b"] and is joined back to "a,b".
        if (v.isValid()) target = v.toStringList().join(QLatin1Char(','));  // a comma splits QSettings values
    };
    const auto integer = [&ini](const char* key, int& target) {
        const QVariant v = ini.value(QString::fromLatin1(key));
        if (!v.isValid()) return;
        bool ok = false;
        // A value that isn't a whole number after trimming, such as "yes", leaves the earlier
        // value.
        const int value = v.toString().trimmed().toInt(&ok);
        if (ok) target = value;
    };
    integer("SetupOptions/HideMode", o.HideMode);
    integer("SetupOptions/OnlyTwoStepsInstaller", o.OnlyTwoStepsInstaller);
    text("SetupOptions/ProductName", o.ProdName);
    text("SetupOptions/ProductNameR", o.ProdNameR);
    text("SetupOptions/Page1Title", o.Page1Title);
    text("RunAfterInstall/FileName", o.RunFileName);
}

}  // namespace

TSetupOptions ReadSetupOptions(const QString& sourceFolder) {
    TSetupOptions o;
    const QDir dir(sourceFolder);
    const QStringList included =
        dir.entryList({QStringLiteral("IncludedSetup*.ini")}, QDir::Files | QDir::Readable, QDir::Name);
    // Read first so the settings file read next overrides its keys.
    if (!included.isEmpty()) ReadFile(dir.filePath(included.front()), o);
    for (const char* name :
         {"SetupSettings.ini", "SetupClientSettings.ini", "SetupBrevikWizardSettings.ini"}) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        if (QFileInfo(path).isFile()) {
            ReadFile(path, o);
            // Only the first existing settings file is read; the later names are not looked at.
            break;
        }
    }
    if (o.ProdName.isEmpty()) o.ProdName = QString::fromUtf8(kDefaultProductName);
    if (o.ProdNameR.isEmpty()) o.ProdNameR = o.ProdName;
    return o;
}

bool UninstallRequested(const QStringList& arguments) {
    // value(0) gives an empty string for an empty list, which matches nothing.
    if (QFileInfo(arguments.value(0)).fileName().compare(QLatin1String("__uninstall"), Qt::CaseInsensitive) ==
        0)
        return true;
    for (const QString& a : arguments.mid(1)) {
        if ((a.startsWith(QLatin1Char('-')) || a.startsWith(QLatin1Char('/'))) &&
            a.mid(1).compare(QLatin1String("uninstall"), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The placeholders are replaced in turn, so one contained in an earlier substituted name is
// replaced by the later step; the two functions differ only in that order.
QString CaptionText(const QString& text, const QString& name, const QString& nameR) {
    QString out = text;
    out.replace(QStringLiteral("%productR%"), nameR);
    out.replace(QStringLiteral("%product%"), name);
    return out;
}

QString ControlText(const QString& text, const QString& name, const QString& nameR) {
    QString out = text;
    out.replace(QStringLiteral("%product%"), name);
    out.replace(QStringLiteral("%productR%"), nameR);
    return out;
}

}  // namespace vela::setup
