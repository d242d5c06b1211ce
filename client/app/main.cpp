// Vela_Client's entry point: logging first, one copy per session, the product mutexes, then the
// application's event loop until the program is told to end.
#include <QCoreApplication>

#include <cstdio>
#include <memory>

#ifdef VELA_HAVE_WIDGETS
#include <QApplication>
#include <QMessageBox>
#endif

#include "client/app/QuitOnSignal.h"
#include "client/core/ProcessLifetime.h"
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
    vela::app::QuitOnSignal quitOnSignal;
    vela::_Log(QStringLiteral("Start"),
               QStringLiteral("The main window is not built yet: running without a window"));
    std::fprintf(stderr,
                 "Vela_Client: running; the main window is not built yet, so no window is shown. "
                 "Stop it with Ctrl+C or SIGTERM.\n");
    const int rc = app->exec();
    vela::_Log(QStringLiteral("Start"), QStringLiteral("Event loop ended, rc=%1").arg(rc));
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
