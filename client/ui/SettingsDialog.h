// TfmSettings: microphone, speakers, tone volume, language, starting with the session, and the way
// into the diagnostics window; a line tells where the password is kept.
#pragma once

#include <QDialog>
#include <QStringList>

#include <functional>
#include <memory>

#include "client/core/ConnectSettings.h"

namespace Ui {
class TfmSettings;
}

namespace vela::core {
class TClientPort;
}

namespace vela::ui {

// The entries of a device list: "нет" alone when the system has no device of the kind, else
// "по умолчанию" followed by every device name in the system's order.
QStringList DeviceEntries(const QStringList& deviceNames);
// The entry to select for a saved device name: the one with that text, else the first.
int DeviceEntryIndex(const QStringList& entries, const QString& savedName);

struct TAudioDeviceNames {
    QStringList Inputs;
    QStringList Outputs;
};
// The capture and playback devices as Qt Multimedia names them.
TAudioDeviceNames SystemAudioDevices();

// The dialog's line on where the password for automatic sign-in is kept.
QString PasswordPlaceText(core::TPasswordPlace place);

class TfmSettings : public QDialog {
    Q_OBJECT
public:
    TfmSettings(core::TClientPort* client, const TAudioDeviceNames& devices, QWidget* parent = nullptr);
    ~TfmSettings() override;
    Ui::TfmSettings* Form() const { return ui.get(); }

    // Opens the diagnostics window over the dialog; set by the program.
    static std::function<void(QWidget*)>& DiagnosticsOpener();

private:
    void Save();
    void ShowVolume(int value);

    std::unique_ptr<Ui::TfmSettings> ui;
    core::TClientPort* FClient;
};

// Opens the settings dialog modally; a second call while it is open does nothing.
void ShowSettingsForm(core::TClientPort* client, QWidget* parent = nullptr);

}  // namespace vela::ui
