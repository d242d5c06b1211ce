// Installation and removal, without any window: the steps, their order and their texts. The wizard and
// the hidden mode both run these.
#pragma once

#include "setup/SetupFiles.h"
#include "setup/SetupPaths.h"

#include <QDate>
#include <QString>

namespace vela::setup {

inline constexpr char kPublisher[] = "Ко-Бревик";

class TSetupEngine {
public:
    TSetupEngine(TSetupPaths paths, QString installerFile, TWaitStep wait = SleepStep);

    // The installation in its order; throws ESetupError at the first failure (what was done stays).
    void Setup();
    // The removal, apart from the installer's own file and the folder holding it (SelfRemovalScript).
    void UnSetup();

    // The shell script that waits for this process to end, then removes the uninstaller, itself and
    // the folders the installer created (only when empty).
    QString SelfRemovalScript(qint64 pid) const;
    // Writes the script into a fresh private folder and starts it detached; false when it could not.
    bool StartSelfRemoval() const;

    const TSetupPaths& Paths() const { return FPaths; }
    TManifest& Manifest() { return FManifest; }
    void SetToday(const QDate& date) { FToday = date; }

    // "Error during installation" texts the wizard shows.
    static QString InstallErrorBoxText(const QString& error);
    static QString InstallErrorStatusText(const QString& error);

private:
    void SetupVela(TSetupFiles& files);
    void SetupLib(TSetupFiles& files);
    void RegisterApp(TSetupFiles& files);
    void SetupAutoRun(TSetupFiles& files);
    void SetupDesktop(TSetupFiles& files);
    QByteArray DesktopEntryText() const;
    void LoadManifest();
    void SaveManifest();
    void RemoveIfOurs(const QString& path);

    TSetupPaths FPaths;
    QString FInstallerFile;
    TWaitStep FWait;
    TManifest FManifest;
    QDate FToday = QDate::currentDate();
};

}  // namespace vela::setup
