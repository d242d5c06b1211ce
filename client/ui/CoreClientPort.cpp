// The windows' view of the session controller.
#include "client/ui/CoreClientPort.h"

#include "client/ui/RemoteControlDialog.h"

#include <QCoreApplication>
#include <QMessageBox>

#include "client/core/ConnectSettings.h"
#include "client/core/ITivainterface.h"
#include "client/core/uTiva_Client.h"
#include "client/core/uTiva_Var.h"
#include "client/store/uVela_Objects.h"
#include "client/ui/MainWindow.h"
#include "common/AutoRunLink.h"
#include "common/BaseLog.h"

namespace vela::ui {

// Takes ownership of the client, publishes it through the core::Client global and makes itself the
// client's host. Each client signal is then relayed as the TClientPort signal of the same name, so
// windows connect only to the port.
TCoreClientPort::TCoreClientPort(std::unique_ptr<core::TClient> client) : FClient(std::move(client)) {
    core::Client = FClient.get();
    FClient->SetHost(this);
    core::TClient* c = FClient.get();
    connect(c, &core::TClient::OnInfo, this, &TClientPort::OnInfo);
    connect(c, &core::TClient::OnAuthorizationReady, this, &TClientPort::OnAuthorizationReady);
    connect(c, &core::TClient::OnJabberMsgPrepared, this, &TClientPort::OnJabberMsgPrepared);
    connect(c, &core::TClient::OnJabberRegistered, this, &TClientPort::OnJabberRegistered);
    connect(c, &core::TClient::OnJabberMsgWaiting, this, &TClientPort::OnJabberMsgWaiting);
    connect(c, &core::TClient::OnJabberMsgDelivered, this, &TClientPort::OnJabberMsgDelivered);
    connect(c, &core::TClient::OnUpdateStatus, this, &TClientPort::OnUpdateStatus);
    connect(c, &core::TClient::OnRemoteControlStateChange, this, &TClientPort::OnRemoteControlStateChange);
}

// Teardown runs in reverse: the host link is dropped and the global cleared before the client is
// destroyed, so nothing can reach a client that is already gone.
TCoreClientPort::~TCoreClientPort() {
    FClient->SetHost(nullptr);
    core::Client = nullptr;  // the global is cleared before its object goes
    FClient.reset();
}

// Refreshes the cached FState on each call and returns a reference to it, so an earlier reference
// shows the newer values after the next call. HasUser needs a user with a non-empty ID, and
// UserType is 0 when there is no user.
const TSessionState& TCoreClientPort::State() const {
    const core::TSessionVars& v = core::Var();
    TSessionState& s = FState;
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
    s.HasUser = user != nullptr && !user->GetID().isEmpty();
    s.UserType = user ? user->GetUserType() : 0;
    s.ServiceUserID = FClient->ServiceUserID();
    s.RemoteControlState = FClient->RemoteControlState();
    s.RemoteControlCode = v._UserSettings.RemoteControl_Code;
    s.CommandChannelDown = FClient->CommandChannelDown();
    return s;
}

// This call and the ITiva calls after it do nothing once the interface pointer is null, which Done
// sets it to.
void TCoreClientPort::ITiva_AnswerCall() {
    if (core::_ITivainterface) core::_ITivainterface->ITiva_AnswerCall();
}

void TCoreClientPort::ITiva_DropCall() {
    if (core::_ITivainterface) core::_ITivainterface->ITiva_DropCall();
}

void TCoreClientPort::ITiva_UnLogin() {
    if (core::_ITivainterface) core::_ITivainterface->ITiva_UnLogin();
}

void TCoreClientPort::ITiva_SaveSettings() {
    if (core::_ITivainterface) core::_ITivainterface->ITiva_SaveSettings();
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
// Always empty here.
QString TCoreClientPort::StoreStatusText() const {
    return QString();
}
// After the settings load, the start-up entry is brought in line with the AutoRun setting.
void TCoreClientPort::LoadSettings() {
    FClient->LoadSettings();
    CheckAutoRun(core::ConnectSettings.AutoRun);  // the start-up entry follows the setting
}
void TCoreClientPort::Init() {
    FClient->Init();
}
void TCoreClientPort::ReleaseVisualInterfaces() {
    core::_SIP_VisualInterface = nullptr;
}
void TCoreClientPort::SetUpdating() {
    // Marks the session as updating through its edit accessor.
    core::Session().Edit()->_Updating = true;
}

void TCoreClientPort::SetExit() {
    FClient->SetExit(true);
}

// The interface is cleared before the client's Done, so any ITiva call made during or after
// shutdown does nothing.
void TCoreClientPort::Done() {
    core::_ITivainterface = nullptr;
    FClient->Done();
}

// Without an attached window, view mode changes and exit requests are dropped.
void TCoreClientPort::SetViewMode(core::TViewMode mode) {
    if (FWindow) FWindow->SetViewMode(mode);
}

void TCoreClientPort::ExitAction() {
    if (FWindow) FWindow->ExitApplication();
}

// The dialogs are optional hooks; a missing sign-in or registration hook is only logged, and a
// missing close hook is passed over silently.
void TCoreClientPort::ShowLoginDialog() {
    if (ShowLoginDialogHook) {
        ShowLoginDialogHook();
    } else {
        _Log(QStringLiteral("ShowLoginDialog"), QStringLiteral("no sign-in dialog in this program"));
    }
}

void TCoreClientPort::CloseLoginDialog() {
    if (CloseLoginDialogHook) CloseLoginDialogHook();
}

void TCoreClientPort::ShowRegistration() {
    if (ShowRegistrationHook) {
        ShowRegistrationHook();
    } else {
        _Log(QStringLiteral("ShowRegistration"), QStringLiteral("no registration dialog in this program"));
    }
}

// onOperator picks which form asks for the code; the form fills code and its result is returned as
// is.
bool TCoreClientPort::AskRemoteControlCode(bool onOperator, QString& code) {
    QWidget* parent = static_cast<QWidget*>(FWindow);
    return onOperator ? ShowRemoteControlFormOnOperator(code, parent) : ShowRemoteControlForm(code, parent);
}

void TCoreClientPort::ShowMessage(const QString& title, const QString& text) {
    QMessageBox::information(static_cast<QWidget*>(FWindow), title, text, QMessageBox::Ok);
}

// Unlike ShowMessage, the error box has no parent window and takes the application name as its
// title.
void TCoreClientPort::ShowError(const QString& text) {
    QMessageBox::critical(nullptr, QCoreApplication::applicationName(), text, QMessageBox::Ok);
}

}  // namespace vela::ui
