// TClientPort: what the windows see of the session controller — the session state they read, the
// controller's events they react to, and the operations they ask for. The windows never reach the
// network, the store or a protocol timer by any other way.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

namespace vela::core {

// Call-state codes the windows distinguish (the rest read as "other").
inline constexpr int kCallStateIdle = 0;
inline constexpr int kCallStateConnecting = 4;
inline constexpr int kCallStateRinging = 5;
inline constexpr int kCallStateTalking = 8;

inline constexpr int kUserTypeOperator = 1;
inline constexpr int kRemoteControlNone = 0;       // rc_None
inline constexpr int kRemoteControlConnected = 3;  // rc_Connected

// The current call as the windows read it.
struct TCallView {
    int State = 0;        // 0: no call
    int InboundCall = 0;  // non-zero for an incoming call
    QDateTime BeginTime;
};

// The process-wide session state, as far as the windows read it.
struct TSessionView {
    bool UserAuthorized = false;  // a named user is signed in
    bool UserIsEmpty = false;     // the anonymous account is signed in
    QString UserName;
    bool CallsAvailable = false;
    bool ChatAvailable = false;
    int CallState = kCallStateIdle;
    TCallView Call;
    QString PersonalUserID;              // the assigned consultant's id
    QString PersonalUserFIO;             // and full name
    QString PersonalUserLogin;           // and login
    bool HasPersonalUserObject = false;  // the controller holds the consultant's row
    QString PersonalUserPhoto;           // its Photo, Base64
    bool HasUser = false;                // the controller holds the signed-in user's row
    int UserType = 0;                    // of that row; 1: operator
    QString ServiceUserID;               // the client an operator serves now
    int RemoteControlState = kRemoteControlNone;
    QString RemoteControlCode;        // the access code the customer reads out
    bool CommandChannelDown = false;  // other programs cannot reach this client

    bool IsOperator() const { return HasUser && UserType == kUserTypeOperator; }
};

class TClientPort : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~TClientPort() override;

    virtual const TSessionView& State() const = 0;

    // Requests of the user (the host command interface and the controller's own operations).
    virtual void ITiva_AnswerCall() = 0;  // places a call when none is in progress
    virtual void ITiva_DropCall() = 0;
    virtual void ITiva_UnLogin() = 0;
    virtual void ITiva_SaveSettings() = 0;
    virtual void CallMakeOnSipCommonSale() = 0;
    virtual void RemoteControl() = 0;  // start or end remote access
    virtual void BeginService(const QString& authorId, const QString& userJid) = 0;
    virtual void EndService(const QString& serviceUserId) = 0;
    virtual void SyncHistory() = 0;
    virtual QString StoreStatusText() const = 0;

    // Life of the session: deferred start, exit path, close of the main window.
    virtual void LoadSettings() = 0;
    virtual void Init() = 0;
    virtual void ReleaseVisualInterfaces() = 0;
    virtual void SetExit() = 0;      // no anonymous sign-in after the next sign-out
    virtual void SetUpdating() = 0;  // a program update has begun
    virtual void Done() = 0;

signals:
    void OnInfo(const QString& msg, const QString& dopInfo);
    void OnAuthorizationReady();
    void OnJabberMsgPrepared(bool bIn, int msgType, const QString& fromJid, const QString& fromFio,
                             const QString& fromId, const QString& text);
    void OnJabberRegistered(bool registered);
    // The user's message just shown waits for the chat server; then it has it.
    void OnJabberMsgWaiting(quint64 id);
    void OnJabberMsgDelivered(quint64 id);
    // The chat server bounced it: not delivered, kept to be sent again.
    void OnJabberMsgNotDelivered(quint64 id);
    void OnUpdateStatus();
    void OnRemoteControlStateChange();
};

}  // namespace vela::core
