// RemoteControlSession: TRemoteControlSession, one client's remote-control session: its states and
// their history messages, the customer's start and stop, the operator's answer to a ready customer,
// and the two screen-sharing libraries (the customer's sharing one, the operator's viewing one).
#pragma once

#include <QDateTime>
#include <QString>
#include <QTimer>

#include <memory>

#include "client/core/RemoteLibrary.h"
#include "client/core/SessionTypes.h"

namespace vela::core {

class TClient;

// How long after a session ends its library is unloaded (never from inside its own callback).
inline constexpr int kDisconnectVNCInterval = 100;

class TRemoteControlSession {
public:
    // The controller the session reports to (history rows, status, chat) and asks (host, consultant).
    explicit TRemoteControlSession(TClient& client);
    ~TRemoteControlSession();
    TRemoteControlSession(const TRemoteControlSession&) = delete;
    TRemoteControlSession& operator=(const TRemoteControlSession&) = delete;

    TRemoteControlState State() const { return FState; }
    void SetState(TRemoteControlState state);
    QString Message() const { return FMessage; }

    // The customer's "Удаленный доступ" action: starts (consultant check, code dialog) or ends.
    void Action();
    // The operator's side once the customer said it is ready: code dialog, then the viewer.
    void UserReady();
    // Operator: a customer she does not serve (yet) said he is ready; his request waits until she
    // takes him into service (ServiceBegun) or he ends it.
    void UserReadyUnserved(const QString& from);
    void ServiceBegun();
    // The other side ended its request (the customer stopped waiting, the consultant declined);
    // served: the sender is the one this user deals with.
    void RequestCancelled(const QString& from, bool served);
    // Signing out or exiting: a session or request of this user ends, and the other side is told.
    void EndForSignOut();
    void SendUserReady();
    void StartClient();
    void StartViewer(const QString& code);
    void DisconnectClient();
    void DisconnectViewer();
    // Stops the pending unload and unloads both libraries now.
    void Teardown();

    void SetLibraryDir(const QString& dir) { FLibraryDir = dir; }
    QString ClientLibrary() const;
    QString ViewerLibrary() const;
    bool ClientLoaded() const { return FClientLibrary && FClientLibrary->Loaded(); }
    bool ViewerLoaded() const { return FViewerLibrary && FViewerLibrary->Loaded(); }

    // What a library reported, on the GUI thread.
    void OnClientReport(const QString& message, int code);
    void OnViewerReport(const QString& message, int code);
    void OnViewerEnded();

private:
    // Operator: asks for the code (again, saying why, when notice is given) and starts the viewer;
    // a declined dialog tells the customer.
    void AskViewerCode(const QString& notice);
    void SendCancel(const QString& text);

    TClient& FClient;
    QTimer FUnloadTimer;                             // a library is unloaded outside of its own callback
    std::unique_ptr<TRemoteLibrary> FClientLibrary;  // loaded sharing library, null when none
    std::unique_ptr<TRemoteLibrary> FViewerLibrary;  // loaded viewing library, null when none
    QString FLibraryDir;
    TRemoteControlState FState = rc_None;
    QString FMessage;
    QDateTime FConnectedTime;
    QDateTime FViewerConnectedTime;  // when the consultant's viewer reached the customer's screen
    // Operator: the served customer's request is open (asked, or a code being tried) until a viewer
    // connects, she declines or he ends it.
    bool FRequestOpen = false;
    bool FAsking = false;           // her code dialog is open
    QString FUnservedRequestFrom;   // bare chat address of a waiting customer she does not serve yet
    bool FCancelledByPeer = false;  // the state ends because the other side said so: nothing to tell it
};

}  // namespace vela::core
