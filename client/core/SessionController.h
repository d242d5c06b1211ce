// SessionController: TClient, the session controller. It signs the user in and out through the object
// store's exchange, turns the user's server-side settings into chat and phone parameters, keeps a
// named session alive with a ping, issues the vela_ server commands, obeys chat command messages,
// controls calls and writes their history, and answers other programs over the command channel.
// The server commands (TServerCommands) and the remote-control session (TRemoteControlSession) are
// objects of their own that the controller owns; its methods here are the face the windows use.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <variant>

#include "client/core/ClientHost.h"
#include "client/core/PasswordStore.h"
#include "client/core/SessionInterfaces.h"
#include "client/core/SessionState.h"
#include "client/core/SessionTypes.h"

namespace vela::chat {
class TJabberObject;
}
namespace vela::voice {
class TSipObject;
}
namespace vela::remote {
class TServerNP_Client;
class TVariant;
}  // namespace vela::remote
namespace vela::store {
class IUsers;
class TORMResponse;
class IORMExchange;
}  // namespace vela::store

namespace vela::core {

struct TVelaCommand;
struct TChatErrorCommand;
struct TChatConsultantCommand;
struct TChatCallInfoCommand;
struct TChatRemoteControlReadyCommand;
struct TChatRemoteControlCancelCommand;
enum TJabberCmdWord : int;
class TRemoteControlSession;
class TServerCommands;

inline constexpr char kClientID[] = "уник. идентификатор клиента";
inline constexpr char kProductName[] = "Vela_Client.exe";
inline constexpr int kPingInterval = 600000;
inline constexpr int kPipeDataCommand = 220;  // peer -> client: [word, parameters]
inline constexpr int kPipeDataAnswer = 221;   // client -> peer: [code, text]
inline constexpr int kPipeAnswerTimeoutMs = 3000;
inline constexpr int kRemoteControlIdMask = 69767107;

// Where a controller keeps its files and serves the command channel. The defaults are the
// user's product folder and the session's channel name.
struct TClientConfig {
    QString SettingsFileName;  // empty: DefaultSettingsFileName()
    QString FilesDir;          // empty: DefaultFilesDir()
    QString PipeSocketPath;    // empty: the channel's own name in the runtime folder
    QString ExePath;           // empty: this executable
    // The saved password's store; null: the desktop's secret store on the session bus.
    std::shared_ptr<TPasswordStore> Passwords;
    bool StartPipeServer = true;
};

class TClient : public QObject, public ITivainterface, public ISIPVisualInterface {
    Q_OBJECT
public:
    explicit TClient(TClientConfig config = {}, QObject* parent = nullptr);
    ~TClient() override;

    // The program around the controller (window or headless); may be null.
    void SetHost(IClientHost* host) { FHost = host; }
    IClientHost* Host() const { return FHost; }

    // ---- start, sign-in and sign-out
    void LoadSettings();  // read the INI (creating it on first start) into ConnectSettings
    void SaveSettings();
    void Init();           // exchange set-up and the first sign-in
    void Authorization();  // sign in automatically or open the sign-in dialog
    // Sign in; false only when the server demands a newer client (the window then shows the update
    // view). Other failures raise.
    bool Login(const QString& ALogin, const QString& APass);
    void UnLogin();  // sign out, then sign in anonymously unless exiting
    void Done();     // release the user, reset remote control, disconnect phone and chat
    void PrepareUserInfo();
    void PrepareSIPAndFtp();
    void PrepareJabber();
    void SyncClientData();
    void SyncHistory();
    bool IsOperator() const;
    // Exiting also cancels the exchange calls under way and keeps later ones (the sign-out) short.
    void SetExit(bool exiting);
    bool Exiting() const { return FExit; }

    // ---- server commands
    int GetUserStatus(const QString& AUserID);
    void GetServiceUserData();
    void BeginService(const QString& AUserID, const QString& AUserJID);
    // The customer an operator now serves, from the service's answer: his id, chat and phone.
    void TakeServedCustomer(const QString& idOrChatAddress);
    void EndService(const QString& AUserID);
    std::unique_ptr<vela::store::TORMResponse> GetHistoryByDate(int aDays);
    QString GetUniqueFileName(const QString& AFileName);
    std::unique_ptr<vela::store::TORMResponse> GetMessagesForOperator();
    std::unique_ptr<vela::store::TORMResponse> GetInformationsOnUser();
    std::unique_ptr<vela::store::TORMResponse> GetServicesOnUser();
    std::unique_ptr<vela::store::TORMResponse> GetIncidentsOnUser();
    std::unique_ptr<vela::store::TORMResponse> GetStatisticsOnUser(const QDateTime& from,
                                                                   const QDateTime& to);
    // After a chat upload: the two values describing the file and the serving consultant's id.
    void SaveFileSendInfo(const QString& fileValue1, const QString& fileValue2);
    // Tells the other side of the chat (the consultant, or the customer a consultant serves) that a file
    // is on the server for him: his client shows it at once, ready to fetch.
    void AnnounceFile(const QString& fileName);
    void ClearHistory();  // deletes the local temporary chat messages

    // ---- chat
    void JabberConnect();
    void JabberSendMessage(const QString& ATo, const QString& ABody);
    // The user's messages that would be kept for the next sign-in if the program ended now.
    int UnsentChatMessages() const;
    // Parses a message and acts on its command; see the chat command words.
    void PrepareJabberMsgCmd(bool AIn, const QString& AFrom, const QString& AText, QString& FromJID,
                             QString& FromFIO, QString& FromID, QString& Text, int& MsgType);
    void SendJabberMsgToHistory(bool bIn, const QString& aJID, const QString& aText);
    // The other side of this user's rows: the consultant serving a customer, or the customer a
    // consultant serves; empty while nobody is.
    QString ConversationPartnerID() const;
    // Whether a received command from this bare address may act (the assigned consultant, the
    // support desk, or the customer being served).
    bool IsTrustedCommandSender(const QString& bareJid) const;
    // A path inside the files folder for a file a chat command names: folder parts are dropped and
    // an existing file is never overwritten. Empty when nothing usable is left of the name.
    QString LocalFileForDownload(const QString& fileName) const;

    // ---- phone and calls
    void SIPConnect();
    void CallMakeOrAnswer();
    // The phone holds a call this side placed that still rings at the far end.
    bool OwnCallConnecting() const;
    void CallDrop();
    void CallHoldUnHold();
    void CallMakeOnSipcommonsale();  // one call to the sales line
    void SendServiceMsgToHistory(const QString& AText, int AMessageType, bool bOwnerMsg);

    // ---- command channel
    void OnNPData(const vela::remote::TVariant& SAData, int DataType, int64_t PacketNumber);
    bool Com_Vela_Command(const vela::remote::TVariant& SAData, int64_t PacketNumber);
    // The command's result without sending it (what Com_Vela_Command answers).
    int RunVelaCommand(const QString& command, const QString& params, QString& errorText);
    int RunVelaCommand(const TVelaCommand& command, QString& errorText);

    // ---- remote control
    TRemoteControlState RemoteControlState() const;
    void SetRemoteControlState(TRemoteControlState state);
    QString RemoteControlMessage() const;
    // The customer's "Удаленный доступ" action: starts (consultant check, code dialog) or ends.
    void RemoteControlAction();
    // The operator's side once the customer said it is ready: code dialog, then the viewer.
    void RemoteControlUserReady();
    void RemoteControl_StartClient();
    void RemoteControl_StartViewer(const QString& code);
    void RemoteControl_DisconnectClient();
    void RemoteControl_DisconnectViewer();
    void RemoteControl_SendUserReady();
    // Where the sharing library lives when no data package provides it, and the viewing library;
    // the program's own folder unless set.
    void SetRemoteLibraryDir(const QString& dir);
    QString RemoteControlClientLibrary() const;
    QString RemoteControlViewerLibrary() const;
    bool RemoteControlClientLoaded() const;
    bool RemoteControlViewerLoaded() const;
    // What a library reported, handed over to the GUI thread.
    void OnRemoteControlClientReport(const QString& message, int code);
    void OnRemoteControlViewerEnded();
    // The viewer's reports (1: connected, 2: ended) become rows of the consultant's own chat; the
    // customer's client writes the session's history rows.
    void OnRemoteControlViewerReport(const QString& message, int code);

    // ---- status
    void DoUpdateStatus();
    void DoInfo(const QString& text);

    // ---- ITivainterface
    void ITiva_SaveSettings() override;
    void ITiva_Login() override;
    void ITiva_UnLogin() override;
    void ITiva_AnswerCall() override;
    void ITiva_DropCall() override;
    void ITiva_HoldUnholdCall() override;
    void ITiva_RedirectCall() override {}
    void ITiva_CallInfo2(const TCallData& ACallData) override;
    // ---- ISIPVisualInterface
    void SetVisible(bool) override {}
    void PrepareSettings() override {}
    void SetSIPRegistered(bool value) override;
    void RefreshLine(int, int) override {}

    // ---- what the controller owns and knows
    std::shared_ptr<vela::store::IUsers> User() const { return FUser; }
    std::shared_ptr<vela::store::IUsers> PersonalUserObject() const { return FPersonalUserObject; }
    QString ServiceUserID() const { return FServiceUserID; }
    QString ClientID() const { return FClientID; }
    QString SettingsFileName() const { return FSettingsFileName; }
    QString FilesDir() const { return FFilesDir; }
    vela::chat::TJabberObject& JC() { return *FJC; }
    vela::voice::TSipObject& Sip() { return *FSip; }
    // Loss, jitter and round trip of the running calls (the diagnostics), empty without one.
    QString CallQualityText() const;
    vela::remote::TServerNP_Client* PipeServer() { return FPipeServer.get(); }
    // The command channel was asked for but could not be set up (no private runtime folder, its
    // socket taken): other programs cannot reach this client.
    bool CommandChannelDown() const { return FCommandChannelDown; }
    QTimer& PingTimer() { return Timer_Ping; }

signals:
    void OnInfo(const QString& aMsg, const QString& aDopInfo);
    void OnAuthorizationReady();
    void OnJabberMsgPrepared(bool bIn, int AMsgType, const QString& AFromJID, const QString& AFromFIO,
                             const QString& AFromID, const QString& AText);
    void OnJabberRegistered(bool bRegistered);
    // The user's message just shown (OnJabberMsgPrepared) waits for the chat server to have it; the
    // number names it in OnJabberMsgDelivered.
    void OnJabberMsgWaiting(quint64 id);
    void OnJabberMsgDelivered(quint64 id);
    // The chat server bounced the message: not delivered; it is kept and goes again (then delivered).
    void OnJabberMsgNotDelivered(quint64 id);
    void OnUpdateStatus();
    void OnRemoteControlStateChange();

private:
    void DoAuthorizationReady();
    // What a chat command message asks of the controller (read by ReadChatMessage).
    void ActOnChatCommand(const std::monostate&);
    void ActOnChatCommand(const TChatErrorCommand& command);
    void ActOnChatCommand(const TChatConsultantCommand& command);
    void ActOnChatCommand(const TChatCallInfoCommand& command);
    void ActOnChatCommand(const TChatRemoteControlReadyCommand& command);
    // The other side of the remote-control request (from) ended it.
    void ActOnChatCommand(const TChatRemoteControlCancelCommand& command, const QString& from);
    // A command from a sender who may not give it: remote-control requests are noted for later.
    void NoteUntrustedCommand(TJabberCmdWord word, const QString& from);
    // A customer's consultant, kept across restarts until he signs out.
    QString ServingConsultantFileName() const;
    QString ServedCustomerFileName() const;
    // Who served whom before the program restarted still does: the customer's consultant, or the
    // customer a consultant served.
    void RestoreServingConsultant();
    void OnPing();
    void _OnJabberRegistered(bool registered);
    void _OnJabberMsg(bool bIn, const QString& AFromJID, const QString& AFromFIO, const QString& AText);
    void _OnJabberMessagesDropped(int count);
    void _OnJabberMessageBounced(quint64 id, const QString& condition);
    // The chat ends with the program: what never reached the server goes to the account's outbox file.
    void KeepUnsentChatMessages();
    // At sign-in: the account's outbox file, queued again and shown as waiting.
    void RestoreUnsentChatMessages();
    QString ChatOutboxFileName() const;
    void ApplyUserSettingsRows();
    void ConfigureExchange(const QString& login, const QString& password);
    void WriteHistory(const QString& authorID, const QString& performerID, int messageType,
                      const QString& text);
    void SendAnswer(int code, const QString& text, int64_t packetNumber);
    std::shared_ptr<vela::store::IORMExchange> Exchange();
    QString SelectedNumber(QString& text) const;

    TClientConfig FConfig;
    IClientHost* FHost = nullptr;
    std::unique_ptr<vela::chat::TJabberObject> FJC;
    std::unique_ptr<vela::voice::TSipObject> FSip;
    std::unique_ptr<vela::remote::TServerNP_Client> FPipeServer;
    bool FCommandChannelDown = false;
    QString FClientID;
    QString FServiceUserID;
    QString FServiceUserJID;
    QTimer Timer_Ping;
    std::unique_ptr<TServerCommands> FCommands;
    std::unique_ptr<TRemoteControlSession> FRemote;
    std::shared_ptr<vela::store::IUsers> FUser;
    std::shared_ptr<vela::store::IUsers> FPersonalUserObject;
    bool FExit = false;
    bool FUnLoginSent = false;
    QString FSettingsFileName;
    QString FFilesDir;
};

}  // namespace vela::core
