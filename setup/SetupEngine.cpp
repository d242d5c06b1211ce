#include "setup/SetupEngine.h"

#include "common/AutoRunLink.h"
#include "common/SystemInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

// The icon is compiled into the static library; its resources must be registered by name.
static void InitSetupResources() {
    Q_INIT_RESOURCE(setup);
}

namespace vela::setup {
namespace {

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool IsRegularFile(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// One shell word in single quotes.
QString ShellQuote(const QString& text) {
    QString out = text;
    out.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

QByteArray IconSvg() {
    InitSetupResources();
    QFile icon(QStringLiteral(":/setup/vela.svg"));
    return icon.open(QIODevice::ReadOnly) ? icon.readAll() : QByteArray();
}

}  // namespace

TSetupEngine::TSetupEngine(TSetupPaths paths, QString installerFile, TWaitStep wait)
    : FPaths(std::move(paths)), FInstallerFile(std::move(installerFile)), FWait(std::move(wait)) {
    LoadManifest();
}

QString TSetupEngine::InstallErrorBoxText(const QString& error) {
    return QStringLiteral("Во время установки произошла ошибка. Установка не завершена.\r\n") + error;
}

QString TSetupEngine::InstallErrorStatusText(const QString& error) {
    return QStringLiteral("Ошибка во время установки\r\n") + error;
}

void TSetupEngine::LoadManifest() {
    if (IsRegularFile(FPaths.Manifest)) FManifest = TManifest::FromText(ReadAll(FPaths.Manifest));
}

void TSetupEngine::SaveManifest() {
    TSetupFiles files(FPaths.SafeBase, FManifest, FWait);
    files.SetFolderMode(FPaths.MachineWide ? 0755 : 0700);
    files.EnsureFolder(QFileInfo(FPaths.Manifest).path());  // recorded before the record is written
    FManifest.AddFile(QDir::cleanPath(FPaths.Manifest));
    files.WriteFile(FPaths.Manifest, FManifest.ToText(), 0600);
}

void TSetupEngine::Setup() {
    TSetupFiles files(FPaths.SafeBase, FManifest, FWait);
    files.SetFolderMode(FPaths.MachineWide ? 0755 : 0700);
    try {
        SetupVela(files);
        SetupLib(files);
        RegisterApp(files);
        SetupAutoRun(files);
        SetupDesktop(files);
    } catch (...) {
        // What was made stays, and so does the record of it: the uninstaller can still remove it.
        try {
            SaveManifest();
        } catch (...) {
        }
        throw;
    }
    SaveManifest();
}

QByteArray TSetupEngine::DesktopEntryText() const {
    const QString name = QString::fromUtf8(kLinkName);
    QString text = QStringLiteral("[Desktop Entry]\nType=Application\n");
    text += QStringLiteral("Name=") + name + QLatin1Char('\n');
    text += QStringLiteral("Comment=") + name + QLatin1Char('\n');
    text += QStringLiteral("Exec=") + DesktopExecValue(FPaths.Program(), name) + QLatin1Char('\n');
    text += QStringLiteral("Path=") + QDir::cleanPath(FPaths.Target) + QLatin1Char('\n');
    text += QStringLiteral("Icon=") + FPaths.Icon() + QLatin1Char('\n');
    text += QStringLiteral("Terminal=false\nCategories=Network;InstantMessaging;Telephony;\n");
    return text.toUtf8();
}

void TSetupEngine::SetupVela(TSetupFiles& files) {
    files.EnsureFolder(FPaths.Target);
    if (!FPaths.MachineWide) {
        // The company's folder and the program's hold the customer's settings and received files.
        files.ClosePrivateFolder(QFileInfo(QDir::cleanPath(FPaths.Target)).path());
        files.ClosePrivateFolder(FPaths.Target);
    }
    files.CopyTo(FPaths.Source + QString::fromLatin1(kProgramFile), FPaths.Program(), 0755);
    files.WriteFile(FPaths.Icon(), IconSvg());
    if (FPaths.UserMenuEntry != FPaths.MenuEntry && IsRegularFile(FPaths.UserMenuEntry))
        TSetupFiles::DeleteFile(FPaths.UserMenuEntry, FWait);
    files.WriteFile(FPaths.MenuEntry, DesktopEntryText(), 0644);
    // The installed client's version; like the Part's registry value, a failure here is no failure.
    try {
        files.WriteFile(FPaths.VersionsFile,
                        QStringLiteral("[Versions]\nVela_Client=%1\n").arg(ProgramFileVersion()).toUtf8());
    } catch (const ESetupError&) {
    }
}

void TSetupEngine::SetupLib(TSetupFiles& files) {
    const QString lib = FPaths.Source + QStringLiteral("Lib");
    if (QFileInfo(lib).isDir() && !QFileInfo(lib).isSymLink()) files.CopyTree(lib, FPaths.LibFolder);
}

void TSetupEngine::RegisterApp(TSetupFiles& files) {
    files.CopyTo(FInstallerFile, FPaths.Uninstaller(), 0755);
    QString text = QStringLiteral("[%1]\n").arg(QString::fromLatin1(kUninstallKey));
    text += QStringLiteral("DisplayName=") + QString::fromUtf8("Ко-Бревик: Вела") + QLatin1Char('\n');
    text += QStringLiteral("DisplayIcon=") + FPaths.Uninstaller() + QLatin1Char('\n');
    text += QStringLiteral("InstallDate=") + FToday.toString(QStringLiteral("yyyyMMdd")) + QLatin1Char('\n');
    text += QStringLiteral("Publisher=") + QString::fromUtf8(kPublisher) + QLatin1Char('\n');
    // The version of the client this installer carries (both are built together), not a constant.
    text += QStringLiteral("DisplayVersion=") + ProgramFileVersion() + QLatin1Char('\n');
    text += QStringLiteral("UnInstallString=") + FPaths.Uninstaller() + QStringLiteral(" -uninstall\n");
    files.WriteFile(FPaths.UninstallEntry, text.toUtf8(), 0644);
}

void TSetupEngine::SetupAutoRun(TSetupFiles& files) {
    // Every failure of this step is ignored: the client renews its start-up link on each start.
    try {
        if (IsRegularFile(FPaths.OldAutoRunLink)) TSetupFiles::DeleteFile(FPaths.OldAutoRunLink, FWait);
        if (IsSymlink(FPaths.AutoRunLink)) return;
        files.EnsureFolder(QFileInfo(FPaths.AutoRunLink).path());
        if (CreateLink(FPaths.Program(), FPaths.AutoRunLink, QStringLiteral("Link for Vela_Client"),
                       QStringLiteral("/AutoRun")))
            FManifest.AddFile(QDir::cleanPath(FPaths.AutoRunLink));
    } catch (const ESetupError&) {
    }
}

void TSetupEngine::SetupDesktop(TSetupFiles& files) {
    files.WriteFile(FPaths.DesktopEntry, DesktopEntryText(), 0755);  // desktops start only executable entries
}

void TSetupEngine::RemoveIfOurs(const QString& path) {
    // Only plain files; a symlink found where the installer wrote a file is left alone.
    const QString clean = QDir::cleanPath(path);
    if (IsRegularFile(clean)) TSetupFiles::DeleteFile(clean, FWait);
    FManifest.RemoveFile(clean);
}

void TSetupEngine::UnSetup() {
    RemoveIfOurs(FPaths.OldAutoRunLink);
    RemoveIfOurs(FPaths.AutoRunLink);
    RemoveIfOurs(FPaths.DesktopEntry);
    RemoveIfOurs(FPaths.UninstallEntry);
    RemoveIfOurs(FPaths.MenuEntry);
    RemoveIfOurs(FPaths.Program());
    RemoveIfOurs(FPaths.SettingsFile);
    // The client's folder for received files goes too, when nothing is left in it.
    const QString filesDir = QFileInfo(FPaths.SettingsFile).absolutePath() + QStringLiteral("/Files");
    if (!IsSymlink(filesDir)) ::rmdir(QFile::encodeName(filesDir).constData());
    // The rest of what the installer wrote, but the running uninstaller itself.
    const QString self = QDir::cleanPath(FPaths.Uninstaller());
    for (const QString& file : QStringList(FManifest.Files())) {
        if (file != self && file != QDir::cleanPath(FPaths.Manifest)) RemoveIfOurs(file);
    }
    RemoveIfOurs(FPaths.Manifest);  // the record is in memory now; its folder may go too
    QStringList folders = FManifest.Folders();
    std::sort(folders.begin(), folders.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
    const QString target = QDir::cleanPath(FPaths.Target);
    for (const QString& folder : folders) {
        if (folder == target || target.startsWith(folder + QLatin1Char('/'))) continue;  // the script's part
        if (!IsSymlink(folder)) ::rmdir(QFile::encodeName(folder).constData());          // only when empty
    }
}

QString TSetupEngine::SelfRemovalScript(qint64 pid) const {
    QStringList folders;
    const QString target = QDir::cleanPath(FPaths.Target);
    for (const QString& folder : FManifest.Folders())
        if (folder == target || target.startsWith(folder + QLatin1Char('/'))) folders << folder;
    std::sort(folders.begin(), folders.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
    QString s = QStringLiteral("#!/bin/sh\n");
    s += QStringLiteral(
        "# Removes the uninstaller once it has ended, then this script and the emptied folders.\n");
    s += QStringLiteral("while kill -0 %1 2>/dev/null; do sleep 0.1; done\n").arg(pid);
    s += QStringLiteral("uninstaller=%1\n").arg(ShellQuote(QDir::cleanPath(FPaths.Uninstaller())));
    s += QStringLiteral("[ -L \"$uninstaller\" ] || rm -f -- \"$uninstaller\"\n");
    s += QStringLiteral("rm -f -- \"$0\"\nrmdir -- \"$(dirname -- \"$0\")\" 2>/dev/null\n");
    for (const QString& folder : folders)
        s += QStringLiteral("[ -L %1 ] || rmdir -- %1 2>/dev/null\n").arg(ShellQuote(folder));
    s += QStringLiteral("exit 0\n");
    return s;
}

bool TSetupEngine::StartSelfRemoval() const {
    QByteArray base = QFile::encodeName(QDir::tempPath()) + "/vela-setup-XXXXXX";
    if (!::mkdtemp(base.data())) return false;
    const QString script = QFile::decodeName(base) + QStringLiteral("/$$336699.sh");
    QFile file(script);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return false;
    file.write(SelfRemovalScript(QCoreApplication::applicationPid()).toUtf8());
    file.close();
    return QProcess::startDetached(QStringLiteral("/bin/sh"), {script, QStringLiteral("/uninstall")});
}

}  // namespace vela::setup
