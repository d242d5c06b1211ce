// TCoreClientPort: the windows' view of the process's session controller TClient. It owns the
// controller, publishes it in the process-wide Client while it lives, passes its events on, and
// is the controller's host, forwarding view changes, the exit action and dialogs to the window.
#pragma once

#include <functional>
#include <memory>

#include "client/core/ClientHost.h"
#include "client/ui/ClientPort.h"

namespace vela::core {
class TClient;
}

namespace vela::ui {

class TfmMainVela_Client;

class TCoreClientPort final : public TClientPort, public core::IClientHost {
    Q_OBJECT
public:
    explicit TCoreClientPort(std::unique_ptr<core::TClient> client);
    ~TCoreClientPort() override;

    // The window the controller's requests go to (null: they are only logged).
    void SetWindow(TfmMainVela_Client* window) { FWindow = window; }
    core::TClient& Controller() { return *FClient; }

    // The sign-in and registration dialogs, where the program has them.
    std::function<void()> ShowLoginDialogHook;
    std::function<void()> CloseLoginDialogHook;
    std::function<void()> ShowRegistrationHook;

    // TClientPort
    const TSessionState& State() const override;
    void ITiva_AnswerCall() override;
    void ITiva_DropCall() override;
    void ITiva_UnLogin() override;
    void ITiva_SaveSettings() override;
    void CallMakeOnSipCommonSale() override;
    void RemoteControl() override;
    void BeginService(const QString& authorId, const QString& userJid) override;
    void EndService(const QString& serviceUserId) override;
    void SyncHistory() override;
    QString StoreStatusText() const override;
    void LoadSettings() override;
    void Init() override;
    void ReleaseVisualInterfaces() override;
    void SetExit() override;
    void SetUpdating() override;
    void Done() override;

    // core::IClientHost
    void SetViewMode(core::TViewMode mode) override;
    void ExitAction() override;
    void ShowLoginDialog() override;
    void CloseLoginDialog() override;
    void ShowRegistration() override;
    void ShowError(const QString& text) override;
    bool AskRemoteControlCode(bool onOperator, QString& code) override;
    void ShowMessage(const QString& title, const QString& text) override;

private:
    std::unique_ptr<core::TClient> FClient;
    TfmMainVela_Client* FWindow = nullptr;
    mutable TSessionState FState;
};

}  // namespace vela::ui
