// The windowed client's life from its main window to the teardown.
#include "client/ui/DesktopShell.h"

#include <QApplication>

#include "client/core/uTiva_Client.h"
#include "client/ui/CalloutHint.h"
#include "client/ui/CoreClientPort.h"
#include "client/ui/Looks.h"
#include "client/ui/MainWindow.h"
#include "client/ui/TrayIcon.h"
#include "common/BaseLog.h"

namespace vela::ui {

int RunMainWindow(QApplication& app) {
    ApplyStyleSheet(app);
    InitHintSetting();
    auto port = std::make_unique<TCoreClientPort>(std::make_unique<core::TClient>());
    TCoreClientPort* controller = port.get();
    TWindowHooks hooks;
    hooks.ShowLoginForm = [controller](bool) { controller->ShowLoginDialog(); };
    hooks.ShowRegistrationForm = [controller] { controller->ShowRegistration(); };
    auto window = std::make_unique<TfmMainVela_Client>(std::move(port), std::move(hooks));
    controller->SetWindow(window.get());

    const int rc = app.exec();
    _Log(QStringLiteral("Start"), QStringLiteral("Event loop ended, rc=%1").arg(rc));
    window->ExitApplication();  // a signal ends the loop without the exit action: sign out all the same
    controller->SetWindow(nullptr);
    window.reset();  // frees the controller, which frees what it owns
    DropTrayIconVCL();
    DoneHint();
    _Log(QStringLiteral("Start"), QStringLiteral("Windows closed, controller freed"));
    return rc;
}

}  // namespace vela::ui
