// TfmDiagnostics: the diagnostics window. The computer's facts and the probes of the services run
// on a worker thread while the window shows a progress bar, so it stays responsive when a probe
// hangs; the report can be saved as a text file or sent as a diagnostics record.
#pragma once

#include "client/core/DiagnosticsReport.h"
#include "client/ui/BaseForm.h"

#include <QHash>
#include <QString>

#include <functional>
#include <thread>

class QLabel;
class QProgressBar;
class QPushButton;

namespace vela::ui {

inline constexpr int kDiagnosticsWidth = 462;
inline constexpr int kDiagnosticsHeight = 584;

struct TContactData {
    QString fio, email, phone;
};

// Where the probes go and how the window asks and sends; the program fills it from the settings.
struct TDiagnosticsEnvironment {
    QString DataUrl;        // the data service's SOAP address; empty: the exchange's own
    QString EchoUrl;        // a plain-text address-echo service; empty: "-" for the external address
    int TimeoutMs = 10000;  // each probe's own time-out (0 for the test request: the exchange's own)
    // The contact data for the given caption; false when the user cancels.
    std::function<bool(QWidget* owner, const QString& caption, TContactData& data)> AskContact;
    // The file to save the report to; empty when the user cancels.
    std::function<QString(QWidget* owner)> AskSaveFile;
    // Sends the record; throws on failure (default: through this process's exchange).
    std::function<void(const TContactData& contact, const QString& report)> Send;
};

class TfmDiagnostics : public TBaseForm {
    Q_OBJECT
public:
    explicit TfmDiagnostics(TDiagnosticsEnvironment env, QWidget* owner = nullptr);
    ~TfmDiagnostics() override;

    // Reads the session values now and starts the probes; Ready() is raised when they are in.
    void ReadValues();
    bool Probing() const { return FProbing; }
    QString DiagnosticsText() const;
    const core::TDiagnosticsValues& Values() const { return FValues; }

    void btnSaveFileClick();
    void btnSendEmailClick();

signals:
    void Ready();
    void Closed(bool ok);  // OK after a save or a send, cancel otherwise

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ShowValues();
    void SetLamp(QLabel* lamp, const core::TLamp& value);
    void Finish(bool ok);

    TDiagnosticsEnvironment FEnv;
    core::TDiagnosticsValues FValues;
    bool FProbing = false;
    std::thread FWorker;
    QHash<QString, QLabel*> FLabels;  // value labels by control name
    QLabel* FLamps[2][core::drRowCount] = {};
    QProgressBar* pbProbes = nullptr;
    QLabel* lbProbes = nullptr;
};

// Opens the window unless one is open, shows it modally and frees it when it closes.
void ShowDiagnosticsForm(QWidget* owner, const TDiagnosticsEnvironment& env);
// The open window, or none.
TfmDiagnostics* DiagnosticsForm();
// Probe runs still going, including those of windows already closed.
int RunningProbes();

}  // namespace vela::ui
