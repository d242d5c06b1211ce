// TCoreClientPort: the windows' view of the process's session controller TClient. It owns the
// controller, publishes it in the process-wide Client while it lives and passes its events on; the
// program's window host (view changes, the exit action, dialogs) is handed to the controller.
#pragma once

#include <memory>

#include "client/core/ClientPort.h"

namespace vela::core {

class IClientHost;
class TClient;

class TCoreClientPort final : public TClientPort {
    Q_OBJECT
public:
    explicit TCoreClientPort(std::unique_ptr<TClient> client);
    ~TCoreClientPort() override;

    // Where the controller's requests go (null: they are only logged).
    void SetHost(IClientHost* host);
    TClient& Controller() { return *FClient; }

    // TClientPort
    const TSessionView& State() const override;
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

private:
    std::unique_ptr<TClient> FClient;
    mutable TSessionView FState;
};

}  // namespace vela::core
