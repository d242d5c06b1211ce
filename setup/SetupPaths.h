// Where an installation goes. Run by an ordinary user, everything is the user's own: the program
// under ~/.local/share/KoBrevik/Vela/, menu entry in ~/.local/share/applications/, the records that
// stand for the registry under ~/.config/KoBrevik/. Run as root, the program goes under /opt, the
// menu entry to /usr/local/share/applications/ and the records to /etc/opt/KoBrevik/.
// VELA_SETUP_SCOPE=user or =system chooses either one explicitly.
#pragma once

#include <QString>

namespace vela::setup {

inline constexpr char kProgramFile[] = "Vela_Client";
inline constexpr char kUninstallerFile[] = "__uninstall";
inline constexpr char kIconFile[] = "vela.svg";
inline constexpr char kLinkName[] = "Ко-Бревик Вела";  // shortcut name, arguments and description
inline constexpr char kUninstallKey[] = "Ko-Brevik Vela";

struct TSetupPaths {
    QString Source;            // the running installer's folder, with a trailing "/"
    QString Target;            // program folder + "KoBrevik/Vela/"
    QString LibFolder;         // "$$$/KoBrevik/Lib/" with "$$$" the data folder beside the program folder
    QString MenuEntry;         // the menu entry for everybody the installation serves
    QString UserMenuEntry;     // the installing user's own menu entry (removed when installing)
    QString DesktopEntry;      // on the installing user's desktop
    QString AutoRunLink;       // "%sLink for %s" with "Vela_Client"
    QString OldAutoRunLink;    // the same with "Tivaclient"
    QString UninstallEntry;    // the uninstall record (values DisplayName ... UnInstallString)
    QString VersionsFile;      // the installed versions record (value Vela_Client)
    QString Manifest;          // everything the installer wrote, for the uninstaller
    QString SettingsFile;      // the client's per-user "Vela_Client.ini"
    QString SafeBase;          // folders below it are created and entered only when they are no symlinks
    bool MachineWide = false;  // installs for every user of the machine (root's installation)

    // The paths for the current user (root, or VELA_SETUP_SCOPE=system: the system-wide ones).
    static TSetupPaths ForCurrentUser(const QString& sourceFolder);
    // Every path placed under root (a scratch home in tests, or a staging folder).
    static TSetupPaths Under(const QString& sourceFolder, const QString& dataHome, const QString& configHome,
                             const QString& desktop, const QString& safeBase);

    QString Program() const { return Target + QString::fromLatin1(kProgramFile); }
    QString Uninstaller() const { return Target + QString::fromLatin1(kUninstallerFile); }
    QString Icon() const { return Target + QString::fromLatin1(kIconFile); }
};

}  // namespace vela::setup
