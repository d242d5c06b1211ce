// The windows' view of the session controller.
#include "client/core/CoreClientPort.h"

#include "client/core/ConnectSettings.h"
#include "client/core/SessionController.h"
#include "client/core/SessionInterfaces.h"
#include "client/core/SessionState.h"
#include "client/store/VelaEntities.h"
#include "common/AutoRunLink.h"

namespace vela::core {

// Takes ownership of the controller and publishes it in the process-wide Client. Each controller
// signal is connected to the same-named signal of this port, so windows connect only to the port.
// The client must be non-null, because the constructor and every later method dereference it.
TCoreClientPort::TCoreClientPort(std::unique_ptr<TClient> client) : FClient(std::move(client)) {
    Client = FClient.get();
    TClient* c = FClient.get();
    connect(c, &TClient::OnInfo, this, &TClientPort::OnInfo);
    connect(c, &TClient::OnAuthorizationReady, this, &TClientPort::OnAuthorizationReady);
    connect(c, &TClient::OnJabberMsgPrepared, this, &TClientPort::OnJabberMsgPrepared);
    connect(c, &TClient::OnJabberRegistered, this, &TClientPort::OnJabberRegistered);
    connect(c, &TClient::OnJabberMsgWaiting, this, &TClientPort::OnJabberMsgWaiting);
    connect(c, &TClient::OnJabberMsgDelivered, this, &TClientPort::OnJabberMsgDelivered);
    connect(c, &TClient::OnJabberMsgNotDelivered, this, &TClientPort::OnJabberMsgNotDelivered);
    connect(c, &TClient::OnUpdateStatus, this, &TClientPort::OnUpdateStatus);
    connect(c, &TClient::OnRemoteControlStateChange, this, &TClientPort::OnRemoteControlStateChange);
}

// The order matters. The host is detached first, so the controller makes no calls into the window
// host while it is torn down. The global is then cleared before the object is destroyed, so
// nothing reaches a dead controller through Client.
TCoreClientPort::~TCoreClientPort() {
    FClient->SetHost(nullptr);
    Client = nullptr;  // the global is cleared before its object goes
    FClient.reset();
}

void TCoreClientPort::SetHost(IClientHost* host) {
    FClient->SetHost(host);
}

// Rebuilds the cached FState from the session variables and the controller on every call. The
// returned reference is always to that one member, and the next call overwrites it, so a caller
// that needs a snapshot must copy it.
const TSessionView& TCoreClientPort::State() const {
    const TSessionVars& v = Var();
    TSessionView& s = FState;
    s.UserAuthorized = v._UserAuthorized;
    s.UserIsEmpty = v._UserIsEmpty;
    s.UserName = v._UserName;
    s.CallsAvailable = v._CallsAvailable;
    s.ChatAvailable = v._ChatAvailable;
    s.CallState = v._CallState;
    s.Call.State = v._Call.State;
    s.Call.InboundCall = v._Call.InboundCall;
    s.Call.BeginTime = v._Call.BeginTime;
    s.PersonalUserID = v._PersonalUserID;
    s.PersonalUserFIO = v._PersonalUserFIO;
    s.PersonalUserLogin = v._PersonalUserLogin;
    const auto consultant = FClient->PersonalUserObject();
    s.HasPersonalUserObject = consultant != nullptr;
    s.PersonalUserPhoto = consultant ? consultant->GetPhoto() : QString();
    const auto user = FClient->User();
    // A user row with an empty ID counts as no user, which also makes IsOperator() false.
    s.HasUser = user != nullptr && !user->GetID().isEmpty();
    s.UserType = user ? user->GetUserType() : 0;
    s.ServiceUserID = FClient->ServiceUserID();
    s.RemoteControlState = FClient->RemoteControlState();
    s.RemoteControlCode = v._UserSettings.RemoteControl_Code;
    s.CommandChannelDown = FClient->CommandChannelDown();
    return s;
}

// These requests go to the global command interface only while it is set. After Done() clears it,
// they do nothing.
void TCoreClientPort::ITiva_AnswerCall() {
    if (_ITivainterface) _ITivainterface->ITiva_AnswerCall();
}

void TCoreClientPort::ITiva_DropCall() {
    if (_ITivainterface) _ITivainterface->ITiva_DropCall();
}

void TCoreClientPort::ITiva_UnLogin() {
    if (_ITivainterface) _ITivainterface->ITiva_UnLogin();
}

void TCoreClientPort::ITiva_SaveSettings() {
    if (_ITivainterface) _ITivainterface->ITiva_SaveSettings();
    CheckAutoRun(ConnectSettings.AutoRun);  // the settings dialog's choice takes effect at once
}

void TCoreClientPort::CallMakeOnSipCommonSale() {
    FClient->CallMakeOnSipcommonsale();
}

void TCoreClientPort::RemoteControl() {
    FClient->RemoteControlAction();
}

void TCoreClientPort::BeginService(const QString& authorId, const QString& userJid) {
    FClient->BeginService(authorId, userJid);
}

void TCoreClientPort::EndService(const QString& serviceUserId) {
    FClient->EndService(serviceUserId);
}
void TCoreClientPort::SyncHistory() {
    FClient->SyncHistory();
}
// Always returns an empty text.
QString TCoreClientPort::StoreStatusText() const {
    return QString();
}
// Auto-run is renewed only after the controller has loaded the settings, so it uses the AutoRun
// value just read from the file.
void TCoreClientPort::LoadSettings() {
    FClient->LoadSettings();
    RenewAutoRun(ConnectSettings.AutoRun);
}
void TCoreClientPort::Init() {
    FClient->Init();
}
// Only the visual SIP interface pointer is cleared; the controller itself keeps running.
void TCoreClientPort::ReleaseVisualInterfaces() {
    _SIP_VisualInterface = nullptr;
}
// Marks the session as updating through its edit accessor, before the exit path runs.
void TCoreClientPort::SetUpdating() {
    Session().Edit()->_Updating = true;
}

void TCoreClientPort::SetExit() {
    FClient->SetExit(true);
}

// The command interface is cleared before the controller's Done, so ITiva_* requests arriving
// during or after shutdown become no-ops.
void TCoreClientPort::Done() {
    _ITivainterface = nullptr;
    FClient->Done();
}

}  // namespace vela::core
