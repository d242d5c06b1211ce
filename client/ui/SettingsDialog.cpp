// The settings dialog.
#include "client/ui/SettingsDialog.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QPointer>

#include <algorithm>
#include <cmath>

#include "client/core/ClientPort.h"
#include "client/core/ConnectSettings.h"
#include "ui_TfmSettings.h"

namespace vela::ui {

// No devices gives the single entry "нет"; ["A", "B"] gives ["по умолчанию", "A", "B"], so index 0
// is always the default or none entry.
QStringList DeviceEntries(const QStringList& deviceNames) {
    if (deviceNames.isEmpty()) return {QCoreApplication::translate("TfmSettings", "нет")};
    QStringList entries{QCoreApplication::translate("TfmSettings", "по умолчанию")};
    entries += deviceNames;
    return entries;
}

// indexOf returns -1 for a name that is not listed, such as an unplugged device or an empty
// setting, and that falls back to entry 0.
int DeviceEntryIndex(const QStringList& entries, const QString& savedName) {
    const int index = static_cast<int>(entries.indexOf(savedName));
    return index < 0 ? 0 : index;
}

TAudioDeviceNames SystemAudioDevices() {
    TAudioDeviceNames names;
    for (const QAudioDevice& device : QMediaDevices::audioInputs())
        names.Inputs << device.description();
    for (const QAudioDevice& device : QMediaDevices::audioOutputs())
        names.Outputs << device.description();
    return names;
}

QString PasswordPlaceText(core::TPasswordPlace place) {
    switch (place) {
        case core::TPasswordPlace::SecretStore:
            return QCoreApplication::translate("TfmSettings", "Пароль хранится в связке ключей");
        case core::TPasswordPlace::SettingsFile:
            return QCoreApplication::translate("TfmSettings",
                                               "Пароль в файле настроек (связка ключей недоступна)");
        case core::TPasswordPlace::None:
            break;
    }
    return QCoreApplication::translate("TfmSettings", "Пароль не хранится");
}

// The controls are filled from the shared core::ConnectSettings, and nothing is written back until
// Save.
TfmSettings::TfmSettings(core::TClientPort* client, const TAudioDeviceNames& devices, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      ui(std::make_unique<Ui::TfmSettings>()),
      FClient(client) {
    ui->setupUi(this);
    const core::TConnectSettings& settings = core::ConnectSettings;
    const QStringList inputs = DeviceEntries(devices.Inputs);
    ui->cbAudioIn->addItems(inputs);
    ui->cbAudioIn->setCurrentIndex(DeviceEntryIndex(inputs, settings.AudioIn));
    const QStringList outputs = DeviceEntries(devices.Outputs);
    ui->cbAudioOut->addItems(outputs);
    ui->cbAudioOut->setCurrentIndex(DeviceEntryIndex(outputs, settings.AudioOut));
    ui->tbVolume->setValue(settings.ToneVolume);
    // The label is set by hand because setValue ran before the valueChanged connection below
    // existed.
    ShowVolume(ui->tbVolume->value());
    // Each language in its own words; the choice takes effect at the next start.
    ui->cbLanguage->addItem(tr("Как в системе"), QString());
    ui->cbLanguage->addItem(QStringLiteral("Русский"), QStringLiteral("ru"));
    ui->cbLanguage->addItem(QStringLiteral("English"), QStringLiteral("en"));
    // findData returns -1 for a saved language that is none of the three, and max turns that into
    // 0, "Как в системе". Lowercasing lets "RU" match "ru".
    ui->cbLanguage->setCurrentIndex(std::max(0, ui->cbLanguage->findData(settings.Language.toLower())));
    ui->cbLanguage->setToolTip(ui->cbLanguage->accessibleDescription());
    ui->cbAutoRun->setChecked(settings.AutoRun);
    ui->lbPasswordPlace->setText(PasswordPlaceText(settings.PasswordPlace));

    connect(ui->tbVolume, &QSlider::valueChanged, this, &TfmSettings::ShowVolume);
    connect(ui->btnSave, &QPushButton::clicked, this, &TfmSettings::Save);
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->btnHeaderClose, &QToolButton::clicked, this, &QDialog::reject);
    connect(ui->btnDiagnostics, &QPushButton::clicked, this, [this] {
        // The opener is read at each click, so one set after the dialog was built still applies;
        // while it is empty the button does nothing.
        if (DiagnosticsOpener()) DiagnosticsOpener()(this);
    });
    setTabOrder(ui->cbAudioIn, ui->cbAudioOut);
    setTabOrder(ui->cbAudioOut, ui->tbVolume);
    setTabOrder(ui->tbVolume, ui->cbLanguage);
    setTabOrder(ui->cbLanguage, ui->cbAutoRun);
    setTabOrder(ui->cbAutoRun, ui->btnSave);
    setTabOrder(ui->btnSave, ui->btnDiagnostics);
    setTabOrder(ui->btnDiagnostics, ui->btnCancel);
}

TfmSettings::~TfmSettings() = default;

std::function<void(QWidget*)>& TfmSettings::DiagnosticsOpener() {
    // A function-local static shared by every dialog; it is empty until the program sets it.
    static std::function<void(QWidget*)> opener;
    return opener;
}

void TfmSettings::ShowVolume(int value) {
    ui->lbVolume->setText(QStringLiteral("%1%").arg(value));
}

void TfmSettings::Save() {
    core::TConnectSettings& settings = core::ConnectSettings;
    // The entry's text is stored as it is, including the translated first entry; DeviceEntryIndex
    // later finds the entry again by that same text.
    settings.AudioIn = ui->cbAudioIn->currentText();
    settings.AudioOut = ui->cbAudioOut->currentText();
    settings.ToneVolume = ui->tbVolume->value();
    // The first entry's empty data stores an empty language, which LocaleForLanguage maps to the
    // system locale.
    settings.Language = ui->cbLanguage->currentData().toString();
    settings.AutoRun = ui->cbAutoRun->isChecked();
    // Writing to disk is left to the client port; without one, only the settings in memory change.
    if (FClient) FClient->ITiva_SaveSettings();
    accept();
}

void ShowSettingsForm(core::TClientPort* client, QWidget* parent) {
    // The QPointer turns null when the dialog on the stack is destroyed after exec returns, so the
    // guard lifts itself; a nested call during exec returns at once.
    static QPointer<TfmSettings> open;
    if (open) return;
    TfmSettings dialog(client, SystemAudioDevices(), parent);
    open = &dialog;
    dialog.exec();
}

}  // namespace vela::ui
