// Vela_Client's entry point: logging first, one copy per session, the product mutexes, then the
// application's event loop until the program is told to end.
#include <QCoreApplication>

#include <cstdio>
#include <memory>

#ifdef VELA_HAVE_WIDGETS
#include <QApplication>
#include <QMessageBox>
#endif
#ifdef VELA_HAVE_UI
#include "client/ui/DesktopShell.h"
#endif

#include <QTimer>

#include "client/app/HeadlessHost.h"
#include "client/app/QuitOnSignal.h"
#include "client/core/ConnectSettings.h"
#include "client/core/ExitPath.h"
#include "client/core/ProcessLifetime.h"
#include "client/core/SessionController.h"
#include "client/core/ShowRunningClient.h"
#include "client/store/VelaDataSupport.h"
#include "common/BaseLog.h"
#include "common/ProdMutex.h"

namespace {

const char kAlreadyRunning[] = "Вела уже запущен.";

// A window can be shown when a display server is there and Qt is not told to draw off-screen.
bool HaveDisplay() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.startsWith("offscreen") || platform.startsWith("minimal")) return false;
    return qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
}

void ShowAlreadyRunning(int& argc, char** argv) {
    vela::_Log(QStringLiteral("Start"), QString::fromUtf8(kAlreadyRunning));
#ifdef VELA_HAVE_WIDGETS
    if (HaveDisplay()) {
        QApplication app(argc, argv);
        vela::core::AskRunningClientToShow();
        QMessageBox::critical(nullptr, QStringLiteral("Vela_Client"), QString::fromUtf8(kAlreadyRunning),
                              QMessageBox::Ok);
        return;
    }
#else
    (void)argc;
    (void)argv;
#endif
    std::fprintf(stderr, "%s\n", kAlreadyRunning);
}

// The session controller runs unless VELA_CLIENT_NO_CONTROLLER is set (the benchmark's floor).
bool ControllerEnabled() {
    return qEnvironmentVariableIsEmpty("VELA_CLIENT_NO_CONTROLLER");
}

void RunWithController(QCoreApplication& app) {
    vela::core::TClient client;
    vela::core::Client = &client;
    vela::app::HeadlessHost host(client);
    client.SetHost(&host);
    QObject::connect(&client, &vela::core::TClient::OnAuthorizationReady, &app, [] {
        const bool named = vela::core::Var()._UserAuthorized;
        std::fprintf(
            stderr, "Vela_Client: signed in as %s\n",
            named ? vela::core::Var()._UserSettings.UserLogin.toUtf8().constData() : "the anonymous account");
    });
    // Deferred start: everything above is complete before the settings are read or the network is used.
    QTimer::singleShot(100, &client, [&client] { vela::core::DeferredStart(client); });
    const int rc = app.exec();
    vela::_Log(QStringLiteral("Start"), QStringLiteral("Event loop ended, rc=%1").arg(rc));
    vela::core::RunExitPath(client);  // a signal ends the loop without the exit action
    client.SetHost(nullptr);
    vela::core::Client = nullptr;
}

int RunApplication(int& argc, char** argv) {
    std::unique_ptr<QCoreApplication> app;
#ifdef VELA_HAVE_WIDGETS
    if (HaveDisplay()) {
        auto gui = std::make_unique<QApplication>(argc, argv);
        gui->setQuitOnLastWindowClosed(false);
        app = std::move(gui);
    }
#endif
    if (!app) app = std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Vela_Client"));
    vela::store::VelaDataSupport::SetPath(vela::store::VelaDataSupport::DefaultPath());
    vela::app::QuitOnSignal quitOnSignal;
#ifdef VELA_HAVE_UI
    // With a display the main window owns the controller and runs the deferred start itself.
    if (auto* gui = qobject_cast<QApplication*>(app.get()); gui && ControllerEnabled()) {
        vela::ui::RunMainWindow(*gui);
        return 0;
    }
#endif
    vela::_Log(QStringLiteral("Start"), QStringLiteral("Running without a window"));
    std::fprintf(stderr,
                 "Vela_Client: running without a window. "
                 "Stop it with Ctrl+C or SIGTERM.\n");
    if (ControllerEnabled()) {
        RunWithController(*app);
    } else {
        QTimer::singleShot(100, app.get(),
                           [] { std::fprintf(stderr, "Vela_Client: started without a controller\n"); });
        const int rc = app->exec();
        vela::_Log(QStringLiteral("Start"), QStringLiteral("Event loop ended, rc=%1").arg(rc));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    vela::core::ProcessLifetime lifetime;  // logging runs before everything else and stops last
    vela::app::CatchQuitSignals();
    if (vela::CheckProductMutex(QString::fromLatin1(vela::kClientSessionMutex))) {
        ShowAlreadyRunning(argc, argv);
        return 0;
    }
    vela::CreateProductMutex(QString::fromLatin1(vela::kClientSessionMutex), true);
    vela::OpenProductMutex(QString::fromLatin1(vela::kClientGlobalMutex));
    return RunApplication(argc, argv);
}
