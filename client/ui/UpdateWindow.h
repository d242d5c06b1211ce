// TfmUpdate: the small window through which the client replaces itself (program update) or fetches
// the optional data package. The download runs on a worker thread; the window only shows progress,
// so it stays responsive and its close button is seen at once.
#pragma once

#include "client/core/ProgramUpdate.h"
#include "client/ui/BaseForm.h"

#include <QString>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

class QIODevice;
class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace vela::ui {

inline constexpr int kUpdateWidth = 332;
inline constexpr int kUpdateHeight = 240;

// Where the update comes from and goes to; filled from the settings by the program.
struct TUpdateEnvironment {
    QString Server;              // host:port of the data service
    QString ExtraCAFile;         // CA trusted besides the system's store
    QString UpdateKey;           // the UpdateKey setting (empty: environment or built-in key)
    QString SettingsFolder;      // P: where the update file and the script's folder go
    QString Executable;          // E: the program to replace
    qint64 Pid = 0;              // this process, waited for by the script
    std::function<void()> Exit;  // the program's exit path
    int StallMs = 20000;         // a download without a byte for this long may be retried
};

// The failure message: what failed (a cut download, which "Повторить" may mend, or a refused file),
// then how to update by hand with what installed this executable (Vela_Setup, or apt for /usr).
QString UpdateFailureText(bool retry, const QString& executable);

// "%0.1fКБ. получено" of the whole kilobytes received.
QString ProgressText(quint64 received);

// What the service offers, for the window before the download: "Предлагается версия 2.0.1 (12,5 МБ)."
// (without a version when the service does not tell it); empty when nothing is known.
QString UpdateOfferText(bool known, quint32 size, const QString& version);

class TfmUpdate : public TBaseForm {
    Q_OBJECT
public:
    TfmUpdate(TUpdateEnvironment env, bool velaData, QIODevice* stream, QWidget* owner = nullptr);
    ~TfmUpdate() override;

    bool IsBreak() const { return FIsBreak.load(); }
    bool UpdateVelaData() const { return FUpdateVelaData; }

    void btnOKClick();
    void btnCloseClick();
    // Refreshes the progress display at most every 500 ms.
    void UpdateProgress(quint64 received, quint32 announced);
    // No byte for StallMs: the transfer is given up and "Повторить" offered.
    void Stalled();
    // Another stall time from now on (a running wait starts again with it).
    void SetStallTime(int ms) { FStallTimer.setInterval(ms); }

signals:
    // The program download ended without installing; reason says why.
    void UpdateFailed(const QString& reason);
    // The new program is in place for the script, which has been started.
    void UpdateInstalled(const QString& script);
    void PackageLoaded(qint64 bytes);
    // The package download brought nothing usable (not sent when the user closed the window).
    void PackageRefused(const QString& reason);

private:
    // Opens the program download at once, held after its start: what the service offers joins the
    // details, and "Обновить" lets the same transfer go on.
    void AskOffer();
    void ExecUpdate();
    // Starts the program download; a held one waits for "Обновить" before going on.
    void StartProgramDownload(bool held);
    // The end of a program download: failed, or checked and handed to the replacement script.
    void ProgramDownloaded(const core::TUpdateAttempt& attempt);
    void ReleaseHold();
    void ExecUpdateVelaData();
    // The program was not installed; a cut transfer may be tried again, a bad signature not.
    void Failed(const QString& reason, bool retry);
    void OfferRetry(const QString& reason);
    void Finish();  // joins the worker

    TUpdateEnvironment FEnv;
    bool FUpdateVelaData = false;
    QIODevice* FStream = nullptr;
    quint64 FLastUpdate = 0;
    std::atomic<bool> FIsBreak{false};  // closed by the user
    std::atomic<bool> FStop{false};     // the running transfer is to end (closed, or stalled)
    std::atomic<bool> FHold{false};     // the opened download waits for "Обновить"
    int FAttempt = 0;                   // the running transfer; a stale one's result is dropped
    // How the held download ended before "Обновить" was pressed.
    std::optional<core::TUpdateAttempt> FHeldEnd;
    QTimer FStallTimer;
    std::thread FWorker;

    QLabel* lbHeader = nullptr;
    QPushButton* btnClose = nullptr;
    QLabel* lbUpdateDescription = nullptr;
    QLabel* lbDetails = nullptr;  // what is offered and why
    QPushButton* btnOK = nullptr;
    QWidget* Layout_Progress = nullptr;
    QProgressBar* pb = nullptr;
    QLabel* lbProgress = nullptr;
    QLabel* lbReason = nullptr;
    QLabel* lbCloseNote = nullptr;  // what the close button does
};

// The one update window, or none.
TfmUpdate* UpdateForm();
// Program update: create the window unless one exists, and show it (not modal).
void ShowUpdateForm(QWidget* owner, const TUpdateEnvironment& env);
// Package download into stream: create the window unless one exists, show it modally, return when
// it closes. Returns why nothing was written to the stream (Russian, for the user); empty when the
// package was written, when the window was closed by the user, or when another update window stood.
QString ShowUpdateVelaData(QWidget* owner, QIODevice* stream, const TUpdateEnvironment& env);

}  // namespace vela::ui
