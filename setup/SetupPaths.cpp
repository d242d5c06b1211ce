/*
 * Computes every path an installation touches. Under builds the per-user layout from given data,
 * config and desktop folders. ForCurrentUser feeds it the XDG or home defaults. For a machine-wide
 * installation it then moves the program, menu entry and records to system folders, while the
 * desktop entry, start-up links and settings file stay in the installing user's home.
 */
#include "setup/SetupPaths.h"

#include "common/AutoRunLink.h"
#include "common/LocalFolders.h"

#include <QDir>
#include <QStandardPaths>

#include <unistd.h>

namespace vela::setup {
namespace {

// cleanPath drops doubled and trailing slashes before one trailing slash is added, so names can be
// appended directly, as Under does.
QString Slash(const QString& path) {
    return WithTrailingSlash(QDir::cleanPath(path));
}

QString DataHome() {
    // The variable counts only when absolute; an unset or relative one falls back to
    // ~/.local/share, e.g. XDG_DATA_HOME=share is ignored.
    const QString env = qEnvironmentVariable("XDG_DATA_HOME");
    return Slash(env.startsWith(QLatin1Char('/')) ? env : QDir::homePath() + QStringLiteral("/.local/share"));
}

QString ConfigHome() {
    const QString env = qEnvironmentVariable("XDG_CONFIG_HOME");
    return Slash(env.startsWith(QLatin1Char('/')) ? env : QDir::homePath() + QStringLiteral("/.config"));
}

QString DesktopFolder() {
    // Qt may report no desktop location; ~/Desktop is then used.
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    return Slash(desktop.isEmpty() ? QDir::homePath() + QStringLiteral("/Desktop") : desktop);
}

}  // namespace

TSetupPaths TSetupPaths::Under(const QString& sourceFolder, const QString& dataHome,
                               const QString& configHome, const QString& desktop, const QString& safeBase) {
    TSetupPaths p;
    p.Source = Slash(sourceFolder);
    // Example: dataHome "/home/u/.local/share" gives Target "/home/u/.local/share/KoBrevik/Vela/".
    p.Target = Slash(dataHome) + QStringLiteral("KoBrevik/Vela/");
    p.LibFolder = Slash(dataHome) + QStringLiteral("KoBrevik/Lib/");
    p.MenuEntry = Slash(dataHome) + QStringLiteral("applications/kobrevik-vela.desktop");
    // The same as MenuEntry here; ForCurrentUser replaces only MenuEntry for a machine-wide
    // installation, so this one keeps naming the user's own entry.
    p.UserMenuEntry = p.MenuEntry;
    p.DesktopEntry = Slash(desktop) + QString::fromUtf8(kLinkName) + QStringLiteral(".desktop");
    const QString autostart = Slash(configHome) + QStringLiteral("autostart/");
    p.AutoRunLink = autostart + QStringLiteral("Link for Vela_Client.desktop");
    p.OldAutoRunLink = autostart + QStringLiteral("Link for Tivaclient.desktop");
    const QString records = Slash(configHome) + QStringLiteral("KoBrevik/");
    p.UninstallEntry = records + QStringLiteral("Uninstall/") + QString::fromLatin1(kUninstallKey) + ".ini";
    p.Manifest = records + QStringLiteral("Uninstall/") + QString::fromLatin1(kUninstallKey) + ".manifest";
    p.VersionsFile = records + QStringLiteral("Ko-Brevik/Vela/Versions.ini");
    p.SettingsFile = Slash(dataHome) + QStringLiteral("KoBrevik/Vela/Vela_Client.ini");
    p.SafeBase = Slash(safeBase);
    return p;
}

TSetupPaths TSetupPaths::ForCurrentUser(const QString& sourceFolder) {
    TSetupPaths p = Under(sourceFolder, DataHome(), ConfigHome(), DesktopFolder(), QDir::homePath());
    // VELA_SETUP_SCOPE=user keeps even root's installation in its own home (as the tests do).
    const QString scope = qEnvironmentVariable("VELA_SETUP_SCOPE");
    // System scope when asked for explicitly, or for root unless user scope is asked for; any
    // other value leaves an ordinary user in user scope.
    if (scope == QLatin1String("system") || (::geteuid() == 0 && scope != QLatin1String("user"))) {
        // Root installs for every user of the machine; its own desktop, start-up link and settings stay
        // the installing user's.
        p.Target = QStringLiteral("/opt/KoBrevik/Vela/");
        p.LibFolder = QStringLiteral("/opt/KoBrevik/Lib/");
        p.MenuEntry = QStringLiteral("/usr/local/share/applications/kobrevik-vela.desktop");
        p.UninstallEntry =
            QStringLiteral("/etc/opt/KoBrevik/Uninstall/") + QString::fromLatin1(kUninstallKey) + ".ini";
        p.Manifest =
            QStringLiteral("/etc/opt/KoBrevik/Uninstall/") + QString::fromLatin1(kUninstallKey) + ".manifest";
        p.VersionsFile = QStringLiteral("/etc/opt/KoBrevik/Ko-Brevik/Vela/Versions.ini");
        // With "/" as the safe base, CheckNoSymlink tests every component of a path but "/"
        // itself.
        p.SafeBase = QStringLiteral("/");
        p.MachineWide = true;
    }
    return p;
}

}  // namespace vela::setup
