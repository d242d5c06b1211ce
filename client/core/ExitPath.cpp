// The deferred start and the exit path.
#include "client/core/ExitPath.h"

#include "client/core/AppException.h"
#include "client/core/ConnectSettings.h"
#include "client/core/SessionController.h"
#include "common/AutoRunLink.h"
#include "common/BaseLog.h"

namespace vela::core {

void DeferredStart(TClient& client) {
    RunGuarded([&] {
        client.LoadSettings();
        RenewAutoRun(ConnectSettings.AutoRun);
        client.Init();
    });
}

void RunExitPath(TClient& client) {
    if (client.Exiting()) return;
    _Log(QStringLiteral("{ Exit"), QString());
    _SIP_VisualInterface = nullptr;
    client.SetExit(true);
    try {
        if (_ITivainterface) _ITivainterface->ITiva_UnLogin();
    } catch (const std::exception& e) {
        _Log(QStringLiteral("Exit"), QString::fromUtf8(e.what()));
    }
    _ITivainterface = nullptr;
    client.Done();
    _Log(QStringLiteral("} Exit"), QString());
}

}  // namespace vela::core
