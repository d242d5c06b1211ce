// TfmMainVela_Client: the client's one full window. It reads the session state, reacts to the
// session controller's events and forwards the user's requests to it; SetViewMode picks what is
// visible and UpdateStatus brings every control in line with the session state.
#pragma once

#include <QHash>
#include <QPointer>
#include <QTimer>

#include <exception>
#include <functional>
#include <memory>

#include "client/core/DataPackage.h"
#include "client/ui/Banner.h"
#include "client/ui/BaseForm.h"
#include "client/ui/ViewMode.h"

class QAction;
class QLabel;
class QMenu;
class QIODevice;

namespace Ui {
class TfmMainVela_Client;
}

namespace vela::core {
class TClientPort;
struct TSessionView;
}  // namespace vela::core

namespace vela::ui {

class TFrame_Page;
class TfmMainVela_Client;

// The windows of other parts of the program that this one opens; each may be left unset.
struct TWindowHooks {
    std::function<void(bool autoSubmit)> ShowLoginForm;
    std::function<void()> CloseLoginForm;
    std::function<void()> ShowRegistrationForm;
    std::function<void(QWidget* owner)> ShowUpdateForm;
    // Shows the package download into stream; returns why nothing usable came (empty: it came, or the
    // user declined, which ends the program).
    std::function<QString(QIODevice* stream)> ShowPackageDownload;
    // Tells the user that the data package could not be installed.
    std::function<void(const QString& reason)> ShowPackageFailure;
    // How many of the user's chat messages an exit now would keep for the next sign-in, and how the
    // user quitting from the menu or the tray is told so.
    std::function<int()> UnsentChatMessages;
    std::function<void(const QString& text)> ShowExitNotice;
    std::function<void()> QuitApplication;  // ends the event loop; QCoreApplication::quit by default
    std::function<void()> CheckAutoRun;     // (re)creates the start-up entry
    // Runs at a sign-in while the window has no controls: creates the chat, which must take what
    // arrives from then on even if the window stays hidden (received messages are shown only live).
    // Without it a sign-in builds the whole controls.
    std::function<void(TfmMainVela_Client* window)> ChatNeeded;
    // Runs once the window's controls exist (they are built on the first show, or on the first
    // Form()), before they are brought in line with the session: puts the pages into the frames.
    std::function<void(TfmMainVela_Client* window)> ControlsBuilt;
    bool TrayIcon = true;  // the window builds the tray icon
};

inline constexpr int kMainWidth = 790;
inline constexpr int kMainHeight = 640;
inline constexpr int kStartDelayMs = 100;

class TfmMainVela_Client : public TBaseForm, public IBannerOwner, public core::IVelaDataLoader {
    Q_OBJECT
    Q_INTERFACES(vela::core::IVelaDataLoader)
public:
    // Takes the session controller; the window owns it and frees it last.
    explicit TfmMainVela_Client(std::unique_ptr<core::TClientPort> client, TWindowHooks hooks = {},
                                QWidget* parent = nullptr);
    ~TfmMainVela_Client() override;

    void SetViewMode(TViewMode value) override;
    TViewMode ViewMode() const { return FViewMode; }
    void UpdateStatus();
    void PrepareOperatorData();
    void PrepareHistory();
    void ClearControls();
    QAction* Action(const char* name) const override;
    core::TClientPort* Client() const { return FClient.get(); }
    // The controls, built on first use: a window that stays hidden never pays for them.
    Ui::TfmMainVela_Client* Form() const;
    bool HasControls() const { return ui != nullptr; }
    QMenu* OperatorMenu() const { return pmOperator; }
    QTimer& StartTimer() { return Timer_Start; }
    // The mark of the consultant picture: 1 a photo, 0 the placeholder.
    int PhotoMark() const { return FPhotoMark; }

    // The message-list selection the operator menu works on; the chat frame supplies it.
    std::function<std::pair<QString, QString>()> SelectedMessageAuthor;
    // Shows the chat anew once the operator has taken a customer into service or let him go.
    std::function<void()> ReloadChat;

    // IVelaDataLoader
    int ServerVersion() override { return 3; }
    // Throws when the download brought nothing usable (core::ThrowPackageRefused).
    void ServerLoad(QIODevice* stream) override;
    void BeginInstall() override {}
    void EndInstall() override {}

    // The application's handler of errors escaping an action or event handler.
    void OnExceptionApplication(const std::exception& error);
    // Runs a handler with errors routed to OnExceptionApplication.
    void Guarded(const std::function<void()>& handler);

    // The exit path: sign out once, close the window, end the event loop.
    void ExitApplication();

public slots:
    void OnInfo(const QString& msg, const QString& dopInfo);
    void OnAuthorizationReady();
    void OnJabberMsgPrepared(bool bIn, int msgType, const QString& fromJid, const QString& fromFio,
                             const QString& fromId, const QString& text);
    void OnJabberRegistered(bool registered);
    void OnUpdateStatus();
    void OnRemoteControlStateChange();

protected:
    void setVisible(bool visible) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateActions();
    void BuildControls();
    void BindControls();
    void ShowPageOf(TViewMode value);
    void ShowStatus(const core::TSessionView& s);
    void ApplyRemoteControlLook();
    void DeferredStart();
    void LoadSettingsAndSignIn();
    void CheckDataPackage();
    void ApplyFrameRule(TFrame_Page* frame);
    TFrame_Page* InfoFrameOf(TViewMode view) const;  // the information frame a view shows, if any
    void ConnectToClient();
    void DisconnectClient();

    std::unique_ptr<Ui::TfmMainVela_Client> ui;
    std::unique_ptr<core::TClientPort> FClient;
    std::unique_ptr<core::TDataPackageHookup> FPackageHookup;  // this window as the package's loader
    TWindowHooks FHooks;
    TViewMode FViewMode = vmNone;
    QHash<QString, QAction*> FActions;
    QMenu* pmOperator = nullptr;
    QLabel* Image_CallLarge = nullptr;
    QLabel* Image_IdleCallLarge = nullptr;
    QTimer Timer_Start;
    int FPhotoMark = 0;
    bool FExiting = false;
};

// The process-wide main window (null before it is created and after it is destroyed).
TfmMainVela_Client* fmMainVela_Client();

}  // namespace vela::ui
