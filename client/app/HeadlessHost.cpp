// The headless host.
#include "client/app/HeadlessHost.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

#include "client/core/ExitPath.h"
#include "client/core/SessionController.h"
#include "common/BaseLog.h"

namespace vela::app {

void HeadlessHost::SetViewMode(vela::core::TViewMode mode) {
    if (mode_ == vela::core::vmUpdate) return;  // the update view is final
    mode_ = mode;
    vela::_Log(QStringLiteral("SetViewMode"), QString::number(int(mode)));
    if (mode == vela::core::vmUpdate)
        std::fprintf(stderr, "Vela_Client: the server demands a newer client\n");
}

void HeadlessHost::ExitAction() {
    vela::core::RunExitPath(client_);
    // The answer to the command that asked for the exit leaves before the loop ends.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
}

void HeadlessHost::ShowLoginDialog() {
    vela::_Log(QStringLiteral("Authorization"), QStringLiteral("Sign-in dialog wanted; no window"));
    std::fprintf(stderr,
                 "Vela_Client: a login is saved without automatic sign-in; no window to ask for it\n");
}

void HeadlessHost::ShowRegistration() {
    vela::_Log(QStringLiteral("Registration"), QStringLiteral("No window for the registration dialog"));
}

void HeadlessHost::ShowError(const QString& text) {
    std::fprintf(stderr, "Vela_Client: %s\n", text.toUtf8().constData());
}

}  // namespace vela::app
