// The installer's adjustable behaviour: option INI files placed next to it ("SetupOptions",
// "RunAfterInstall"), read in a fixed order, each key keeping its earlier value when a file lacks it.
#pragma once

#include <QString>
#include <QStringList>

namespace vela::setup {

inline constexpr char kDefaultProductName[] = "Ко-Бревик: Вела";
inline constexpr char kDefaultPage1Title[] =
    "Вас приветствует мастер установки «%productR%». Для продолжения установки нажмите кнопку «Далее».";

struct TSetupOptions {
    int HideMode = 0;
    int OnlyTwoStepsInstaller = 0;
    QString ProdName;
    QString ProdNameR;
    QString Page1Title = QString::fromUtf8(kDefaultPage1Title);
    QString RunFileName;  // relative to the target folder; empty: nothing is started
};

// Reads the first "IncludedSetup*.ini" of the source folder (in name order), then the first existing
// of "SetupSettings.ini", "SetupClientSettings.ini", "SetupBrevikWizardSettings.ini"; then fills the
// product names: an empty ProdName becomes the default, an empty ProdNameR becomes ProdName.
TSetupOptions ReadSetupOptions(const QString& sourceFolder);

// Uninstall mode: the program runs as "__uninstall" (any letter case), or an argument is the switch
// "uninstall" after "-" or "/" (any letter case). arguments[0] is the program.
bool UninstallRequested(const QStringList& arguments);

// The window caption: "%productR%" first, then "%product%".
QString CaptionText(const QString& text, const QString& name, const QString& nameR);
// A control's text: "%product%" first, then "%productR%".
QString ControlText(const QString& text, const QString& name, const QString& nameR);

}  // namespace vela::setup
