// HeadlessHost: the controller's host while the program has no window. View changes and dialogs
// are logged, errors go to stderr, and the exit action ends the event loop after the exit path.
#pragma once

#include "client/core/ClientHost.h"

namespace vela::core {
class TClient;
}

namespace vela::app {

class HeadlessHost : public vela::core::IClientHost {
public:
    explicit HeadlessHost(vela::core::TClient& client) : client_(client) {}
    void SetViewMode(vela::core::TViewMode mode) override;
    void ExitAction() override;
    void ShowLoginDialog() override;
    void CloseLoginDialog() override {}
    void ShowRegistration() override;
    void ShowError(const QString& text) override;
    vela::core::TViewMode ViewMode() const { return mode_; }

private:
    vela::core::TClient& client_;
    vela::core::TViewMode mode_ = vela::core::vmNone;
};

}  // namespace vela::app
