// TWindowHost: the session controller's host in the desktop program. View changes and the exit action
// go to the main window, the sign-in and registration dialogs to the program's hooks, questions and
// errors to message boxes.
#pragma once

#include <functional>

#include "client/core/ClientHost.h"

namespace vela::ui {

class TfmMainVela_Client;

class TWindowHost final : public core::IClientHost {
public:
    // The window the controller's requests go to (null: they are only logged).
    void SetWindow(TfmMainVela_Client* window) { FWindow = window; }

    // The sign-in and registration dialogs, where the program has them.
    std::function<void()> ShowLoginDialogHook;
    std::function<void()> CloseLoginDialogHook;
    std::function<void()> ShowRegistrationHook;

    void SetViewMode(core::TViewMode mode) override;
    void ExitAction() override;
    void ShowLoginDialog() override;
    void CloseLoginDialog() override;
    void ShowRegistration() override;
    void ShowError(const QString& text) override;
    bool AskRemoteControlCode(bool onOperator, QString& code, const QString& notice) override;
    void CloseRemoteControlCode() override;
    void ShowMessage(const QString& title, const QString& text) override;

private:
    TfmMainVela_Client* FWindow = nullptr;
};

}  // namespace vela::ui
