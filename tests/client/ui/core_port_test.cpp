// The window on the real session controller: the session state it reads, the controller's events
// it receives, and the controller's requests (view changes, exit) that reach the window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "client/core/ClientHost.h"
#include "client/core/CoreClientPort.h"
#include "client/core/SessionController.h"
#include "client/core/SessionState.h"
#include "client/store/orm_Manager.h"
#include "client/ui/Banner.h"
#include "client/ui/MainWindow.h"
#include "client/ui/WindowHost.h"
#include "ui_TfmMainVela_Client.h"

namespace vela::ui {
namespace {

// Fixture: a real client controller wrapped in a core port, owned by a main window, with the
// window host wired so controller requests land on that window; each test starts from a reset
// shared session.
class CorePortTest : public ::testing::Test {
protected:
    // The pipe server stays off so the default fixture opens no command channel; the channel
    // subclass overrides SetUp to configure one instead.
    void SetUp() override {
        core::TClientConfig config;
        config.StartPipeServer = false;
        Make(config);
    }
    // Order matters: the raw port pointer is taken before ownership moves into the window, and the
    // host gets the window before the port gets the host, so requests routed through the port find
    // a window.
    void Make(core::TClientConfig config) {
        // Session() is shared state; resetting first keeps one test's edits out of the next.
        core::Session().Reset();
        config.SettingsFileName = folder.filePath("Vela_Client.ini");
        config.FilesDir = folder.filePath("Files");
        auto owned = std::make_unique<core::TCoreClientPort>(std::make_unique<core::TClient>(config));
        port = owned.get();
        TWindowHooks hooks;
        hooks.TrayIcon = false;
        // Counts quit requests instead of ending the application, so ExitAction can be checked
        // without stopping the test run.
        hooks.QuitApplication = [this] { ++quits; };
        window = std::make_unique<TfmMainVela_Client>(std::move(owned), std::move(hooks));
        // With the start timer stopped, only the explicit emits and calls below drive the window.
        window->StartTimer().stop();
        host.SetWindow(window.get());
        port->SetHost(&host);
    }
    // The window, and with it the controller, goes first; then deferred deletes are flushed, the
    // ORM manager freed and the session reset.
    void TearDown() override {
        window.reset();
        // No event loop runs here, so objects scheduled with deleteLater are destroyed only when
        // their DeferredDelete events are sent by hand.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        store::FreeORMManager();
        core::Session().Reset();
    }
    QTemporaryDir folder;
    TWindowHost host;  // outlives the window, which owns the controller
    core::TCoreClientPort* port = nullptr;
    std::unique_ptr<TfmMainVela_Client> window;
    int quits = 0;
};

// Writes use the session's internal fields and cis constants; reads come through the port's view,
// whose constants differ: cisAlerting must read back as kCallStateRinging.
TEST_F(CorePortTest, ReadsTheSessionStateAsTheControllerWroteIt) {
    const QDateTime begin = QDateTime::currentDateTime().addSecs(-30);
    {
        // The edit handle lives only inside this block, so it is gone before the port's view is
        // read.
        auto s = core::Session().Edit();
        s->_UserAuthorized = true;
        s->_UserName = "Иванов Иван";
        s->_CallsAvailable = true;
        s->_ChatAvailable = false;
        s->_CallState = core::cisAlerting;
        s->_Call.State = core::cisAlerting;
        s->_Call.InboundCall = 1;
        s->_Call.BeginTime = begin;
        s->_PersonalUserID = "C-1";
        s->_PersonalUserFIO = "Петрова Анна";
        s->_PersonalUserLogin = "petrova";
    }
    const core::TSessionView& s = port->State();
    EXPECT_TRUE(s.UserAuthorized);
    EXPECT_FALSE(s.UserIsEmpty);
    EXPECT_EQ(s.UserName, "Иванов Иван");
    EXPECT_TRUE(s.CallsAvailable);
    EXPECT_FALSE(s.ChatAvailable);
    EXPECT_EQ(s.CallState, core::kCallStateRinging);
    EXPECT_EQ(s.Call.State, core::kCallStateRinging);
    EXPECT_EQ(s.Call.InboundCall, 1);
    EXPECT_EQ(s.Call.BeginTime, begin);
    EXPECT_EQ(s.PersonalUserID, "C-1");
    EXPECT_EQ(s.PersonalUserFIO, "Петрова Анна");
    EXPECT_EQ(s.PersonalUserLogin, "petrova");
    // These fields were not set above: they check values the view defaults or derives.
    EXPECT_FALSE(s.HasPersonalUserObject);
    EXPECT_FALSE(s.IsOperator());
    EXPECT_EQ(s.RemoteControlState, core::kRemoteControlNone);
    // The global core::Client must be the very controller the port wraps.
    EXPECT_EQ(core::Client, &port->Controller());

    // The controller's status event reaches the window, which shows the ringing call.
    emit port->Controller().OnUpdateStatus();
    EXPECT_FALSE(window->Form()->Layout_CallRing->isHidden());
    EXPECT_FALSE(window->Form()->Layout_CallConnecting->isHidden());
    EXPECT_EQ(window->Form()->Label_UserName->text(), "Иванов Иван");
    EXPECT_TRUE(window->Form()->btnRemote1->isEnabled());
}

TEST_F(CorePortTest, ControllerEventsReachTheWindowAndItsRequestsReachTheController) {
    // Each controller emit must be relayed exactly once through the port, arguments included:
    // index 5 is the message text.
    QSignalSpy updates(port, &core::TClientPort::OnUpdateStatus);
    QSignalSpy ready(port, &core::TClientPort::OnAuthorizationReady);
    QSignalSpy messages(port, &core::TClientPort::OnJabberMsgPrepared);
    emit port->Controller().OnUpdateStatus();
    emit port->Controller().OnAuthorizationReady();
    emit port->Controller().OnJabberMsgPrepared(true, 1, "op@localhost", "Петрова", "C-1", "Здравствуйте");
    EXPECT_EQ(updates.count(), 1);
    EXPECT_EQ(ready.count(), 1);
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages.at(0).at(5).toString(), "Здравствуйте");

    // The controller's host is the window's: pipe commands change its view, the exit action ends it.
    core::IClientHost* requests = port->Controller().Host();
    ASSERT_EQ(requests, static_cast<core::IClientHost*>(&host));
    // vmNews shows the main window; vmBanner hides it and shows the banner; exit calls the quit
    // hook once, marks the controller exiting and hides the banner.
    requests->SetViewMode(core::vmNews);
    EXPECT_EQ(window->ViewMode(), vmNews);
    EXPECT_TRUE(window->isVisible());
    requests->SetViewMode(core::vmBanner);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(BannerIsShow());
    requests->ExitAction();
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(port->Controller().Exiting());
    EXPECT_FALSE(BannerIsShow());
}

// A command channel that cannot run (here: its folder does not exist) is said in the window.
class CorePortChannelTest : public CorePortTest {
protected:
    void SetUp() override {
        core::TClientConfig config;
        // The socket path lies in a folder never created, so the channel cannot start;
        // StartPipeServer keeps its default here.
        config.PipeSocketPath = folder.filePath("missing/Vela_Client1");
        Make(config);
    }
};

TEST_F(CorePortChannelTest, AChannelThatCannotRunIsShownInTheWindow) {
    // The controller reports the channel down, the view mirrors it, and an explicit UpdateStatus
    // puts the notice on screen.
    EXPECT_TRUE(port->Controller().CommandChannelDown());
    EXPECT_TRUE(port->State().CommandChannelDown);
    window->UpdateStatus();
    EXPECT_FALSE(window->Form()->Label_ChannelNotice->isHidden());
    EXPECT_EQ(window->Form()->Label_ChannelNotice->text(),
              "Командный канал недоступен: другие программы не смогут управлять Велой");
}

}  // namespace
}  // namespace vela::ui
