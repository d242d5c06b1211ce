// The windowed client's life from its main window to the teardown.
#include "client/ui/DesktopShell.h"

#include <malloc.h>

#include <QApplication>
#include <QFileInfo>
#include <QTimer>

#include "client/core/ClientPagesPort.h"
#include "client/core/ConnectSettings.h"
#include "client/core/CoreClientPort.h"
#include "client/core/IdleRelease.h"
#include "client/core/SessionController.h"
#include "client/core/StoreAccountRequests.h"
#include "client/ui/AccountDialogs.h"
#include "client/ui/CalloutHint.h"
#include "client/ui/DiagnosticsWindow.h"
#include "client/ui/HistoryTexts.h"
#include "client/ui/Looks.h"
#include "client/ui/MainWindow.h"
#include "client/ui/PagesMount.h"
#include "client/ui/SettingsDialog.h"
#include "client/ui/Translations.h"
#include "client/ui/TrayIcon.h"
#include "client/ui/UpdateWindow.h"
#include "client/ui/WindowHost.h"
#include "common/BaseLog.h"
#include "common/SystemInfo.h"

namespace vela::ui {

namespace {

// Start-up frees a lot of heap (style sheet and translation parsing, pictures drawn once), but glibc
// keeps freed pages of its arenas mapped. Handing them back a second into the loop, when start-up work
// is done, lowers what the idling client holds (0.6 to 2.8 MiB measured). A second after each sign-in
// the exchange's connections (a TLS context with the whole trust store each) are let go as well; the
// next exchange, seldom sooner than the server would have closed them, opens new ones.
void TrimHeapOnceIdle(QApplication& app, core::TClientPort* controller) {
    QTimer::singleShot(1000, &app, [] { ::malloc_trim(0); });
    QObject::connect(controller, &core::TClientPort::OnAuthorizationReady, &app,
                     [&app] { QTimer::singleShot(1000, &app, [] { core::ReleaseIdleResources(); }); });
}

}  // namespace

int RunMainWindow(QApplication& app) {
    ApplyStyleSheet(app);
    InstallTranslation(app, LocaleForLanguage(SavedLanguage()));
    InitHintSetting();
    auto port = std::make_unique<core::TCoreClientPort>(std::make_unique<core::TClient>());
    core::TCoreClientPort* controller = port.get();
    TWindowHost host;  // outlives the window, which owns the controller
    controller->SetHost(&host);
    TWindowHooks hooks;
    hooks.ShowLoginForm = [&host](bool) { host.ShowLoginDialog(); };
    hooks.ShowRegistrationForm = [&host] { host.ShowRegistration(); };
    // The account dialogs and the pages work on the same controller; both outlive the window.
    core::TStoreAccountRequests accountRequests;
    TAccountHooks accountHooks;
    accountHooks.Requests = &accountRequests;
    accountHooks.SignIn = [controller] {
        controller->Controller().ITiva_SaveSettings();
        controller->Controller().ITiva_Login();
    };
    SetAccountHooks(accountHooks);
    host.ShowLoginDialogHook = [] { ShowAuthForm(false); };
    host.CloseLoginDialogHook = [] { CloseAuthForm(); };
    host.ShowRegistrationHook = [] {
        CloseAuthForm();
        ShowRegistrationForm();
    };
    core::TClientPagesPort pagesPort(controller->Controller());
    TfmMainVela_Client* shown = nullptr;
    const auto updateEnvironment = [controller, &pagesPort, &shown] {
        const auto& settings = core::ConnectSettings;
        TUpdateEnvironment env;
        env.Server = settings.Server;
        env.ExtraCAFile = pagesPort.ExtraCAFile();
        env.UpdateKey = settings.UpdateKey;
        env.SettingsFolder = QFileInfo(controller->Controller().SettingsFileName()).absolutePath();
        env.Executable = ExecutablePath();
        env.Pid = QCoreApplication::applicationPid();
        env.Exit = [&shown] {
            if (shown) shown->ExitApplication();
        };
        return env;
    };
    hooks.ShowUpdateForm = [updateEnvironment](QWidget* owner) {
        ShowUpdateForm(owner, updateEnvironment());
    };
    hooks.ShowPackageDownload = [updateEnvironment, &shown](QIODevice* stream) {
        return ShowUpdateVelaData(shown, stream, updateEnvironment());
    };
    hooks.ShowPackageFailure = [](const QString& text) {
        ShowMessageForm(nullptr, QObject::tr("Пакет не установлен"), ShownSessionText(text), QString());
    };
    hooks.UnsentChatMessages = [controller] { return controller->Controller().UnsentChatMessages(); };
    hooks.ShowExitNotice = [](const QString& text) {
        ShowMessageForm(nullptr, QObject::tr("Выход из программы"), text, QString());
    };
    TfmSettings::DiagnosticsOpener() = [](QWidget* owner) {
        TDiagnosticsEnvironment env;
        env.EchoUrl = qEnvironmentVariableIsSet("VELA_IP_ECHO_URL") ? qEnvironmentVariable("VELA_IP_ECHO_URL")
                                                                    : QStringLiteral("https://api.ipify.org");
        ShowDiagnosticsForm(owner, env);
    };
    // The chat comes at the sign-in, the other pages with the window's controls, on its first show.
    hooks.ChatNeeded = [&pagesPort](TfmMainVela_Client* window) { TPagesMount::For(window, &pagesPort); };
    hooks.ControlsBuilt = [&pagesPort](TfmMainVela_Client* window) {
        TPagesMount::For(window, &pagesPort)->MountPages();
    };
    auto window = std::make_unique<TfmMainVela_Client>(std::move(port), std::move(hooks));
    shown = window.get();
    host.SetWindow(window.get());

    TrimHeapOnceIdle(app, controller);
    const int rc = app.exec();
    _Log(QStringLiteral("Start"), QStringLiteral("Event loop ended, rc=%1").arg(rc));
    window->ExitApplication();  // a signal ends the loop without the exit action: sign out all the same
    host.SetWindow(nullptr);
    delete UpdateForm();
    shown = nullptr;
    window.reset();  // frees the controller, which frees what it owns
    SetAccountHooks({});
    DropTrayIconVCL();
    DoneHint();
    _Log(QStringLiteral("Start"), QStringLiteral("Windows closed, controller freed"));
    return rc;
}

}  // namespace vela::ui
