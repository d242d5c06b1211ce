// A session without a server.
#include "client/ui/OfflineClientPort.h"

#include "common/BaseLog.h"

namespace vela::ui {

// Runs a session with no server: each request is only logged, Init reports authorization ready
// while staying signed out, and UnLogin clears the authorized flag and signals a status update.
void TOfflineClientPort::ITiva_AnswerCall() {
    _Log(QStringLiteral("AnswerCall"), QStringLiteral("no server"));
}
void TOfflineClientPort::ITiva_DropCall() {
    _Log(QStringLiteral("DropCall"), QStringLiteral("no server"));
}

void TOfflineClientPort::ITiva_UnLogin() {
    _Log(QStringLiteral("UnLogin"), FExit ? QStringLiteral("exit") : QStringLiteral("user"));
    // The flag is cleared before the emit so the status update reads the signed-out state.
    FState.UserAuthorized = false;
    emit OnUpdateStatus();
}

void TOfflineClientPort::ITiva_SaveSettings() {
    _Log(QStringLiteral("SaveSettings"), QString());
}
void TOfflineClientPort::LoadSettings() {
    _Log(QStringLiteral("LoadSettings"), QString());
}

void TOfflineClientPort::Init() {
    _Log(QStringLiteral("Init"), QStringLiteral("no server: staying signed out"));
    // Emitted although nobody signs in, so start-up goes on as after an authorization.
    emit OnAuthorizationReady();
}

void TOfflineClientPort::Done() {
    _Log(QStringLiteral("Done"), QString());
}

}  // namespace vela::ui
