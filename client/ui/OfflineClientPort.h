// TOfflineClientPort: a session that never reaches a server — nobody signed in, no calls and no
// chat. The program runs on it until a session controller is attached.
#pragma once

#include "client/ui/ClientPort.h"

namespace vela::ui {

class TOfflineClientPort final : public TClientPort {
    Q_OBJECT
public:
    using TClientPort::TClientPort;
    const TSessionState& State() const override { return FState; }
    void ITiva_AnswerCall() override;
    void ITiva_DropCall() override;
    void ITiva_UnLogin() override;
    void ITiva_SaveSettings() override;
    void CallMakeOnSipCommonSale() override {}
    void RemoteControl() override {}
    void BeginService(const QString&, const QString&) override {}
    void EndService(const QString&) override {}
    void SyncHistory() override {}
    QString StoreStatusText() const override { return {}; }
    void LoadSettings() override;
    void Init() override;
    void ReleaseVisualInterfaces() override {}
    void SetExit() override { FExit = true; }
    void Done() override;

private:
    TSessionState FState;
    bool FExit = false;
};

}  // namespace vela::ui
