// The session controller's requests to the desktop program.
#include "client/ui/WindowHost.h"

#include <QCoreApplication>
#include <QMessageBox>

#include "client/ui/CoreMessageTexts.h"
#include "client/ui/MainWindow.h"
#include "client/ui/RemoteControlDialog.h"
#include "common/BaseLog.h"

namespace vela::ui {

// Without a window the view change is dropped; ExitAction below does the same.
void TWindowHost::SetViewMode(core::TViewMode mode) {
    if (FWindow) FWindow->SetViewMode(mode);
}

void TWindowHost::ExitAction() {
    if (FWindow) FWindow->ExitApplication();
}

// With no hook set, the request is only logged under the method's name, so a program without a
// sign-in dialog keeps running.
void TWindowHost::ShowLoginDialog() {
    if (ShowLoginDialogHook) {
        ShowLoginDialogHook();
    } else {
        _Log(QStringLiteral("ShowLoginDialog"), QStringLiteral("no sign-in dialog in this program"));
    }
}

void TWindowHost::CloseLoginDialog() {
    if (CloseLoginDialogHook) CloseLoginDialogHook();
}

void TWindowHost::ShowRegistration() {
    if (ShowRegistrationHook) {
        ShowRegistrationHook();
    } else {
        _Log(QStringLiteral("ShowRegistration"), QStringLiteral("no registration dialog in this program"));
    }
}

// Only the operator form gets the notice, passed through ShownCoreMessage; the result is whatever
// the chosen form returns. A null window gives a dialog without a parent.
bool TWindowHost::AskRemoteControlCode(bool onOperator, QString& code, const QString& notice) {
    QWidget* parent = static_cast<QWidget*>(FWindow);
    return onOperator ? ShowRemoteControlFormOnOperator(code, parent, ShownCoreMessage(notice))
                      : ShowRemoteControlForm(code, parent);
}

// Rejects only the form that TfmRemoteControl::Open reports; with none open, nothing happens.
void TWindowHost::CloseRemoteControlCode() {
    if (TfmRemoteControl* open = TfmRemoteControl::Open()) open->reject();
}

void TWindowHost::ShowMessage(const QString& title, const QString& text) {
    QMessageBox::information(static_cast<QWidget*>(FWindow), ShownCoreMessage(title), ShownCoreMessage(text),
                             QMessageBox::Ok);
}

// Unlike ShowMessage, the error box has no parent and takes the application name as its title, so
// it can appear even without a main window.
void TWindowHost::ShowError(const QString& text) {
    QMessageBox::critical(nullptr, QCoreApplication::applicationName(), ShownCoreMessage(text),
                          QMessageBox::Ok);
}

}  // namespace vela::ui
