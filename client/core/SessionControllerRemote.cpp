// TClient, remote control: the controller's face of its remote-control session.
#include "client/core/RemoteControlSession.h"
#include "client/core/SessionController.h"

namespace vela::core {

// Every method here hands its call to FRemote unchanged and dereferences it without a check, so
// the session object must exist before any of them is called.
TRemoteControlState TClient::RemoteControlState() const {
    return FRemote->State();
}
void TClient::SetRemoteControlState(TRemoteControlState state) {
    FRemote->SetState(state);
}
QString TClient::RemoteControlMessage() const {
    return FRemote->Message();
}
void TClient::RemoteControlAction() {
    FRemote->Action();
}
// The chat path reaches this too: on an operator's workplace, a trusted ready command queues it on
// a zero-delay timer, so it runs only after that message has been handled and shown.
void TClient::RemoteControlUserReady() {
    FRemote->UserReady();
}
void TClient::RemoteControl_StartClient() {
    FRemote->StartClient();
}
void TClient::RemoteControl_StartViewer(const QString& code) {
    FRemote->StartViewer(code);
}
void TClient::RemoteControl_DisconnectClient() {
    FRemote->DisconnectClient();
}
void TClient::RemoteControl_DisconnectViewer() {
    FRemote->DisconnectViewer();
}
void TClient::RemoteControl_SendUserReady() {
    FRemote->SendUserReady();
}
// The directory is only passed on; the library paths and loaded flags below are read back from the
// session object as well.
void TClient::SetRemoteLibraryDir(const QString& dir) {
    FRemote->SetLibraryDir(dir);
}
QString TClient::RemoteControlClientLibrary() const {
    return FRemote->ClientLibrary();
}
QString TClient::RemoteControlViewerLibrary() const {
    return FRemote->ViewerLibrary();
}
bool TClient::RemoteControlClientLoaded() const {
    return FRemote->ClientLoaded();
}
bool TClient::RemoteControlViewerLoaded() const {
    return FRemote->ViewerLoaded();
}
// The message and code go through untouched; the session object decides what they mean.
void TClient::OnRemoteControlClientReport(const QString& message, int code) {
    FRemote->OnClientReport(message, code);
}
void TClient::OnRemoteControlViewerEnded() {
    FRemote->OnViewerEnded();
}
void TClient::OnRemoteControlViewerReport(const QString& message, int code) {
    FRemote->OnViewerReport(message, code);
}

}  // namespace vela::core
