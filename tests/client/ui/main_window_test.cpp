// The main window's status rules and view modes, driven by a session state set in the test.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QLabel>
#include <QMenu>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include "FakeClientPort.h"
#include "InstalledPackage.h"
#include "client/store/orm_Values.h"
#include "client/ui/Banner.h"
#include "client/ui/FramePage.h"
#include "client/ui/Looks.h"
#include "client/ui/MainWindow.h"
#include "client/ui/TrayIcon.h"
#include "ui_TfmBanner.h"
#include "ui_TfmMainVela_Client.h"

namespace vela::ui {
namespace {

using test::FakeClientPort;

// Fixture that builds a window over a FakeClientPort and swaps its hooks for counters and a dialog
// log. Each test then reads side effects from `quits`, `updateForms`, `dialogs` and the port's
// `calls` list, with no real dialog or application quit involved.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The raw pointer is taken before `std::move` empties `port`. The tests use `client` only
        // while `window` exists.
        auto port = std::make_unique<FakeClientPort>();
        client = port.get();
        TWindowHooks hooks;
        hooks.TrayIcon = false;
        hooks.QuitApplication = [this] { ++quits; };
        hooks.ShowUpdateForm = [this](QWidget*) { ++updateForms; };
        // The two strings let a test tell a plain login form from one that submits itself. The
        // account-action test expects both `acLogin` and `acLogin2` to log "login".
        hooks.ShowLoginForm = [this](bool autoSubmit) { dialogs << (autoSubmit ? "login+submit" : "login"); };
        hooks.CloseLoginForm = [this] { dialogs << "close-login"; };
        hooks.ShowRegistrationForm = [this] { dialogs << "registration"; };
        // The hook reads `unsent` each time it is called, so a test can set it after SetUp, as the
        // unsent-messages exit test does with 2.
        hooks.UnsentChatMessages = [this] { return unsent; };
        hooks.ShowExitNotice = [this](const QString& text) { dialogs << "exit: " + text; };
        window = std::make_unique<TfmMainVela_Client>(std::move(port), std::move(hooks));
        // With the timer stopped, LoadSettings and Init stay out of `client->calls`, so every list
        // compared below holds only what the test caused. Tests that need the start call
        // `StartTimer().start()` and wait for it.
        window->StartTimer().stop();  // the tests decide when the deferred start runs
        // `f` is the window's generated form. It stays valid only as long as `window` does.
        f = window->Form();
    }
    void TearDown() override {
        // The window is destroyed first. The posted DeferredDelete events are then delivered, so
        // objects queued with deleteLater during teardown are gone before the next test builds its
        // own window.
        window.reset();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Stands in for the port's status signal: tests change `client->state` and then call this to
    // have the window apply it.
    void Update() { window->UpdateStatus(); }

    FakeClientPort* client = nullptr;
    std::unique_ptr<TfmMainVela_Client> window;
    Ui::TfmMainVela_Client* f = nullptr;
    int quits = 0;
    int updateForms = 0;
    QStringList dialogs;
    // `quits` and `updateForms` count calls to their hooks. The exit and update-view tests check
    // them for exactly one call.
    int unsent = 0;  // the chat's messages an exit would keep
};

// Each row of the call-block table, with the large call button that goes with it.
TEST_F(MainWindowTest, CallBlocksFollowTheCallState) {
    // One row per call state and direction, giving which of the four call blocks must be visible.
    struct Row {
        int callState;
        bool inbound;
        bool no, ring, present, connecting;
    };
    // Inbound state 4 shows ring and connecting, while outbound state 4 shows present and
    // connecting. State 10 shows present and connecting in both directions, and outbound 8 shows
    // present alone. Only state 0 shows the "no call" block.
    const Row rows[] = {
        {0, false, true, false, false, false}, {8, false, false, false, true, false},
        {4, true, false, true, false, true},   {5, true, false, true, false, true},
        {4, false, false, false, true, true},  {5, false, false, false, true, true},
        {10, false, false, false, true, true}, {-1, false, false, false, true, true},
        {10, true, false, false, true, true},
    };
    for (const Row& row : rows) {
        // Labels each failure with its row, because the loop runs nine cases under one test.
        SCOPED_TRACE(testing::Message() << "state " << row.callState << " inbound " << row.inbound);
        client->SetCall(row.callState, row.inbound);
        Update();
        // isHidden is used instead of isVisible because the window itself is never shown here, and
        // every child of a hidden window reports isVisible false.
        EXPECT_EQ(!f->Layout_CallNo->isHidden(), row.no);
        EXPECT_EQ(!f->Layout_CallRing->isHidden(), row.ring);
        EXPECT_EQ(!f->Layout_CallPresent->isHidden(), row.present);
        EXPECT_EQ(!f->Layout_CallConnecting->isHidden(), row.connecting);

        // Only state 0 counts as idle for the large button. Every other state, including -1 and an
        // inbound ring, gives the red look and the drop action.
        const bool idle = row.callState == 0;
        EXPECT_EQ(LookOf(f->ButtonCall1), idle ? "vela_Button_Call_blue" : "vela_Button_Call_red");
        EXPECT_EQ(f->ButtonCall1->defaultAction(), window->Action(idle ? "acCall_Make" : "acCall_Drop"));
        // The two pictures alternate: Image_CallLarge when idle, Image_IdleCallLarge otherwise.
        // The button carries no text of its own.
        EXPECT_EQ(!f->ButtonCall1->findChild<QLabel*>("Image_CallLarge")->isHidden(), idle);
        EXPECT_EQ(!f->ButtonCall1->findChild<QLabel*>("Image_IdleCallLarge")->isHidden(), !idle);
        EXPECT_TRUE(f->ButtonCall1->text().isEmpty());
    }
    // The large button really places and drops calls.
    client->SetCall(0, false);
    // Calls must be available, because the make action is enabled only then (see the next test). A
    // click on a disabled action would record nothing.
    client->state.CallsAvailable = true;
    Update();
    f->ButtonCall1->click();
    client->SetCall(8, false);
    Update();
    f->ButtonCall1->click();
    // The make action reaches the port as AnswerCall, so an idle click followed by a busy click
    // yields AnswerCall then DropCall.
    EXPECT_EQ(client->calls, QStringList({"AnswerCall", "DropCall"}));
}

// Covers all four combinations of call and chat availability. The lamps follow each flag on its
// own, and the call actions follow only the call flag.
TEST_F(MainWindowTest, LampsAndCallActionsFollowAvailability) {
    for (const bool calls : {false, true}) {
        for (const bool chat : {false, true}) {
            client->state.CallsAvailable = calls;
            client->state.ChatAvailable = chat;
            Update();
            EXPECT_EQ(LookOf(f->Panel_CallStatus), calls ? "vela_callstate_ok" : "vela_callstate_none");
            EXPECT_EQ(LookOf(f->Panel_ChatStatus), chat ? "vela_chatstate_ok" : "vela_chatstate_none");
            EXPECT_EQ(window->Action("acCall_Make")->isEnabled(), calls);
            EXPECT_EQ(window->Action("acCall_MakeOnSipcommonsale")->isEnabled(), calls);
            EXPECT_EQ(f->btnMakeCall1->isEnabled(), calls);
            EXPECT_EQ(f->btnMakeCall1->text(), "Позвонить");
        }
    }
    // The call-block buttons ask the controller.
    QTest::mouseClick(f->btnMakeCall1, Qt::LeftButton);
    QTest::mouseClick(f->btnAnswer, Qt::LeftButton);
    QTest::mouseClick(f->Button3, Qt::LeftButton);
    QTest::mouseClick(f->btnDropCall, Qt::LeftButton);
    // btnMakeCall1 and btnAnswer both end in AnswerCall, while Button3 and btnDropCall both end in
    // DropCall.
    EXPECT_EQ(client->calls, QStringList({"AnswerCall", "AnswerCall", "DropCall", "DropCall"}));
    EXPECT_EQ(f->Button3->text(), "Отказаться");
    EXPECT_EQ(f->btnAnswer->text(), "Ответить");
}

// The remote buttons need both a sign-in and a non-empty PersonalUserID, so only the last of the
// four rows enables them.
TEST_F(MainWindowTest, AccountRowAndRemoteButtonsFollowTheSignedInUser) {
    struct Row {
        bool authorized;
        const char* personalId;
        bool remoteEnabled;
    };
    const Row rows[] = {{false, "", false}, {false, "C-1", false}, {true, "", false}, {true, "C-1", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.authorized << " '" << row.personalId << "'");
        // SignIn and SignOut are the fake's helpers. The user name label shows the signed-in name
        // and is empty after a sign-out.
        if (row.authorized) {
            client->SignIn("Иванов Иван");
        } else {
            client->SignOut();
        }
        // fromLatin1 is enough because the test ids are ASCII. The empty literal gives an empty
        // id.
        client->state.PersonalUserID = QString::fromLatin1(row.personalId);
        Update();
        EXPECT_EQ(!f->Layout_Reg->isHidden(), !row.authorized);
        EXPECT_EQ(!f->Layout_User->isHidden(), row.authorized);
        EXPECT_EQ(f->Label_UserName->text(), row.authorized ? "Иванов Иван" : "");
        EXPECT_EQ(f->btnRemote1->isEnabled(), row.remoteEnabled);
        EXPECT_EQ(f->btnRemote2->isEnabled(), row.remoteEnabled);
    }
}

// Signing out sends every frame to its denied page; signing in brings back only the chat, and each
// information frame leaves its denied page when its view is opened or re-applied.
TEST_F(MainWindowTest, SignInAndOutMoveTheFramesBetweenTheirPages) {
    // A status update after sign-in is enough for the chat frame to reach its history page. The
    // news frame reaches its list only once its view is opened.
    client->SignIn("Иванов Иван");
    Update();
    EXPECT_EQ(f->Frame_Jabber1->Page(), fpHistory);
    window->SetViewMode(vmNews);
    EXPECT_EQ(f->Frame_News1->Page(), fpList);

    // After a sign-out, a status update sends all four frames to fpDenied, whichever view is
    // current.
    client->SignOut();
    Update();
    for (TFrame_Page* frame : {f->Frame_Jabber1, f->Frame_Services1, f->Frame_News1, f->Frame_Statistics1})
        EXPECT_EQ(frame->Page(), fpDenied) << frame->objectName().toStdString();

    // A sign-in followed by a status update brings back only the chat frame. The information
    // frames stay denied until their view is applied.
    client->SignIn("Иванов Иван");
    Update();
    EXPECT_EQ(f->Frame_Jabber1->Page(), fpHistory);
    EXPECT_EQ(f->Frame_Services1->Page(), fpDenied);
    EXPECT_EQ(f->Frame_Statistics1->Page(), fpDenied);
    // The current view is re-applied when the sign-in completes.
    emit client->OnAuthorizationReady();
    EXPECT_EQ(f->Frame_News1->Page(), fpList);
    EXPECT_TRUE(f->Frame_News1->NeedsUpdate());
    EXPECT_EQ(f->Frame_Services1->Page(), fpDenied);
    window->SetViewMode(vmServices);
    EXPECT_EQ(f->Frame_Services1->Page(), fpList);
    window->SetViewMode(vmStatistics);
    EXPECT_EQ(f->Frame_Statistics1->Page(), fpList);
    // A page the frame chose itself is kept when its view is opened again.
    f->Frame_Services1->ShowPage(fpHistory);
    window->SetViewMode(vmServices);
    EXPECT_EQ(f->Frame_Services1->Page(), fpHistory);
}

// A sign-in whose preparations broke off (the data service went away half-way) still leaves the client
// signed in: the page in view must not go on asking to sign in.
TEST_F(MainWindowTest, ThePageInViewLeavesItsDeniedPageWhenTheClientIsSignedInWithoutTheReadyEvent) {
    // Each iteration signs in, opens one view, signs out and signs in again with only a status
    // update, never the ready event. Only the frame of that view may leave fpDenied.
    const std::pair<TViewMode, TFrame_Page*> views[] = {
        {vmNews, f->Frame_News1}, {vmServices, f->Frame_Services1}, {vmStatistics, f->Frame_Statistics1}};
    // Iterations build on each other's state. Each one starts with SignIn plus Update, so the
    // previous view's frame is denied again by the sign-out inside the loop.
    for (const auto& [view, inView] : views) {
        client->SignIn("Иванов Иван");
        Update();
        window->SetViewMode(view);
        client->SignOut();
        Update();
        client->SignIn("Иванов Иван");
        Update();
        // Only the page in view: the others load their lists when they are opened.
        for (const auto& [other, frame] : views)
            EXPECT_EQ(frame->Page(), frame == inView ? fpList : fpDenied)
                << view << " " << frame->objectName().toStdString();
    }
}

// Rows: neither flag means no history sync; UserAuthorized means sync; UserIsEmpty alone also
// means sync. Clearing `calls` first makes each row's check independent.
TEST_F(MainWindowTest, AuthorizationReadyPreparesOperatorDataAndHistoryForAnySignedInAccount) {
    struct Row {
        bool authorized, anonymous, syncs;
    };
    for (const Row row : {Row{false, false, false}, Row{true, false, true}, Row{false, true, true}}) {
        client->calls.clear();
        client->state.UserAuthorized = row.authorized;
        client->state.UserIsEmpty = row.anonymous;
        emit client->OnAuthorizationReady();
        EXPECT_EQ(client->calls.contains("SyncHistory"), row.syncs) << row.authorized << row.anonymous;
    }
}

// The remote-access code row hides while "Подключение" is shown, even during remote control.
TEST_F(MainWindowTest, RemoteCodeRowNeedsASessionAndNoConnectingBlock) {
    // The code row shows only with remote state 2 and call state 0 or 8. States 5 and 10 hide it;
    // those are the states that show the connecting block in the first table.
    struct Row {
        int remote;
        int callState;
        bool visible;
    };
    for (const Row row : {Row{0, 0, false}, Row{2, 0, true}, Row{2, 8, true}, Row{2, 5, false},
                          Row{2, 10, false}, Row{0, 8, false}}) {
        // Remote state 0 hides the row even with call state 8 (the last row).
        client->state.RemoteControlState = row.remote;
        client->SetCall(row.callState, false);
        Update();
        EXPECT_EQ(!f->Layout_RemoteControl->isHidden(), row.visible) << row.remote << " " << row.callState;
    }
}

// The caption switches when HasUser and the operator user type are set. The FIO goes to
// lbOperatorName on a plain status update.
TEST_F(MainWindowTest, ConsultantCaptionNameAndOperatorLabel) {
    client->state.PersonalUserFIO = "Петрова Анна";
    Update();
    EXPECT_EQ(f->lbOperatorD->text(), "Ваш Вела:");
    EXPECT_EQ(f->lbOperatorName->text(), "Петрова Анна");
    // Label_Operator is set by PrepareOperatorData, not by UpdateStatus, so the test calls it
    // after each change. For a non-operator it stays hidden.
    window->PrepareOperatorData();
    EXPECT_TRUE(f->Label_Operator->isHidden());

    client->state.HasUser = true;
    client->state.UserType = core::kUserTypeOperator;
    Update();
    EXPECT_EQ(f->lbOperatorD->text(), "Ваш клиент:");
    window->PrepareOperatorData();
    EXPECT_FALSE(f->Label_Operator->isHidden());
    EXPECT_EQ(f->Label_Operator->text(), "Рабочее место оператора (свободен)");
    // The customer served is named; while his name is unknown a word stands for him, never his id.
    client->state.ServiceUserID = "client-7";
    client->state.PersonalUserFIO = "Иванов Иван";
    window->PrepareOperatorData();
    EXPECT_EQ(f->Label_Operator->text(), "Рабочее место оператора (подключен к Иванов Иван)");
    client->state.PersonalUserFIO.clear();
    window->PrepareOperatorData();
    EXPECT_EQ(f->Label_Operator->text(), "Рабочее место оператора (подключен к клиенту)");
}

TEST_F(MainWindowTest, TheNoticeOfAStoppedCommandChannelFollowsTheState) {
    // The notice is checked hidden before any UpdateStatus call, then follows CommandChannelDown
    // in both directions.
    EXPECT_TRUE(f->Label_ChannelNotice->isHidden());  // not before the first status either
    for (const bool down : {true, false}) {
        client->state.CommandChannelDown = down;
        Update();
        EXPECT_EQ(!f->Label_ChannelNotice->isHidden(), down);
    }
}

TEST_F(MainWindowTest, OperatorMenuBeginsAndEndsService) {
    client->state.HasUser = true;
    client->state.UserType = core::kUserTypeOperator;
    // The menu items are looked up by object name. The ASSERT stops the test before a null item
    // could be dereferenced.
    QAction* connectTo = window->OperatorMenu()->findChild<QAction*>("miConnectToClient");
    QAction* disconnect = window->OperatorMenu()->findChild<QAction*>("miDisconnectClient");
    ASSERT_TRUE(connectTo && disconnect);
    EXPECT_EQ(connectTo->text(), "Подключиться к клиенту");
    EXPECT_EQ(disconnect->text(), "Завершить работу с клиентом");

    // With no SelectedMessageAuthor set, connecting still calls BeginService with two empty
    // strings. That is why BeginService appears twice in the final list.
    connectTo->trigger();  // nothing selected: empty texts
    EXPECT_EQ(client->lastService, std::make_pair(QString(), QString()));
    // The callback supplies the id and chat address that BeginService receives as a pair.
    window->SelectedMessageAuthor = [] { return std::make_pair(QString("A-1"), QString("c1@chat")); };
    connectTo->trigger();
    EXPECT_EQ(client->lastService, std::make_pair(QString("A-1"), QString("c1@chat")));
    // Ending the service takes its id from ServiceUserID, not from the selected message.
    client->state.ServiceUserID = "A-1";
    disconnect->trigger();
    EXPECT_EQ(client->lastService.first, "A-1");
    EXPECT_EQ(client->calls, QStringList({"BeginService", "BeginService", "EndService"}));
}

// The picture is reloaded only when a consultant is (un)assigned or a photo appears or goes.
TEST_F(MainWindowTest, ConsultantPictureReloadsOnlyOnChange) {
    // Builds a real 8×8 red PNG in memory and stores it base64-encoded, because PersonalUserPhoto
    // is a string. The red pixel then proves the decoded photo is what is drawn.
    QPixmap png(8, 8);
    png.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    png.save(&buffer, "PNG");

    // cacheKey changes whenever the label gets a new pixmap. An unchanged key after a repeated
    // Update shows that nothing was reloaded.
    const auto key = [this] { return f->ImagePhotoEmpty->pixmap().cacheKey(); };
    Update();
    EXPECT_TRUE(f->Layout_OperatorPresent->isHidden());
    EXPECT_EQ(window->PhotoMark(), 0);

    // A login alone assigns a consultant. The panel appears and PhotoMark stays 0, meaning the
    // placeholder picture.
    client->state.PersonalUserLogin = "petrova";
    Update();
    EXPECT_FALSE(f->Layout_OperatorPresent->isHidden());
    EXPECT_EQ(window->PhotoMark(), 0);  // assigned, no photo: the placeholder
    const qint64 placeholder = key();
    Update();
    EXPECT_EQ(key(), placeholder);

    // A photo counts only together with HasPersonalUserObject. PhotoMark becomes 1 and the key
    // moves away from the placeholder's.
    client->state.HasPersonalUserObject = true;
    client->state.PersonalUserPhoto = QString::fromLatin1(bytes.toBase64());
    Update();
    EXPECT_EQ(window->PhotoMark(), 1);
    const qint64 photo = key();
    EXPECT_NE(photo, placeholder);
    EXPECT_EQ(f->ImagePhotoEmpty->pixmap().toImage().pixelColor(0, 0), QColor(Qt::red));
    Update();
    EXPECT_EQ(key(), photo);

    // Clearing the login unassigns the consultant, hides the panel and resets PhotoMark to 0.
    client->state.PersonalUserLogin.clear();
    Update();
    EXPECT_TRUE(f->Layout_OperatorPresent->isHidden());
    EXPECT_EQ(window->PhotoMark(), 0);
}

TEST_F(MainWindowTest, ViewModesPickWindowBannerPagesAndPressedNavigation) {
    // Row: the mode, whether the window and the banner are shown, the expected main and inner
    // pages, and the navigation button that must be pressed. A null page skips that check, and a
    // null button means none is pressed.
    struct Row {
        TViewMode mode;
        bool window, banner;
        QWidget* mainPage;
        QWidget* page;
        QToolButton* pressed;
    };
    // Banner and none each appear twice, entered from different modes, so leaving a page view and
    // leaving a hidden state are both covered.
    const Row rows[] = {
        {vmAbout, true, false, f->ti0_Logo, nullptr, nullptr},
        {vmCommon, true, false, f->ti1_Common, nullptr, nullptr},
        {vmBanner, false, true, nullptr, nullptr, nullptr},
        {vmCalls, true, false, f->ti2_Pages, f->ti0_Calls, f->btnDet0_CallsHistory},
        {vmServices, true, false, f->ti2_Pages, f->ti1_Services, f->btnDet1_Services},
        {vmNone, false, false, nullptr, nullptr, nullptr},
        {vmNews, true, false, f->ti2_Pages, f->ti2_News, f->btnDet2_News},
        {vmStatistics, true, false, f->ti2_Pages, f->ti3_Statistic, f->btnDet3_Statistic},
        {vmBanner, false, true, nullptr, nullptr, nullptr},
        {vmNone, false, false, nullptr, nullptr, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "mode " << row.mode);
        window->SetViewMode(row.mode);
        EXPECT_EQ(window->ViewMode(), row.mode);
        EXPECT_EQ(window->isVisible(), row.window);
        EXPECT_EQ(BannerIsShow(), row.banner);
        if (row.mainPage) {
            EXPECT_EQ(f->PagesMain->currentWidget(), row.mainPage);
        }
        if (row.page) {
            EXPECT_EQ(f->Pages->currentWidget(), row.page);
        }
        // Exactly the row's navigation button is checked. The other three, or all four for
        // non-page modes, are unchecked.
        for (QToolButton* nav :
             {f->btnDet0_CallsHistory, f->btnDet1_Services, f->btnDet2_News, f->btnDet3_Statistic})
            EXPECT_EQ(nav->isChecked(), nav == row.pressed) << nav->objectName().toStdString();
    }
}

// Page buttons and navigation buttons reach their views through the actions.
TEST_F(MainWindowTest, PageButtonsOpenTheirViews) {
    // ButtonHistoryPage opens vmServices. btnOpenMain leads to the banner and btnClose to vmNone.
    const std::pair<QToolButton*, TViewMode> rows[] = {
        {f->ButtonCallsPage, vmCalls},      {f->ButtonNewsPage, vmNews},
        {f->ButtonHistoryPage, vmServices}, {f->ButtonStatisticPage, vmStatistics},
        {f->btnDet0_CallsHistory, vmCalls}, {f->btnDet1_Services, vmServices},
        {f->btnDet2_News, vmNews},          {f->btnDet3_Statistic, vmStatistics},
        {f->btnOpenMain, vmBanner},         {f->btnClose, vmNone},
    };
    for (const auto& [button, mode] : rows) {
        // Each click starts from vmCommon, so the mode read afterwards comes from that click and
        // not from the previous row.
        window->SetViewMode(vmCommon);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(window->ViewMode(), mode) << button->objectName().toStdString();
    }
    EXPECT_EQ(f->ButtonNewsPage->text(), "Новости и акции");
    EXPECT_EQ(f->btnDet3_Statistic->text(), "Статистика обращений");
}

// acLogin and acLogin2 both open the form without auto-submit. acRegistration closes the login
// form before opening registration. acUnLogin only calls UnLogin on the port and logs no dialog.
TEST_F(MainWindowTest, AccountActionsOpenTheAccountDialogs) {
    window->Action("acLogin")->trigger();
    window->Action("acLogin2")->trigger();
    window->Action("acRegistration")->trigger();
    window->Action("acUnLogin")->trigger();
    EXPECT_EQ(dialogs, QStringList({"login", "login", "close-login", "registration"}));
    EXPECT_EQ(client->calls, QStringList({"UnLogin"}));
}

// Entering vmUpdate shows the update form once and calls SetUpdating. Every later request,
// vmUpdate included, leaves the mode as it is, keeps window and banner hidden and shows no second
// form.
TEST_F(MainWindowTest, UpdateViewIsFinal) {
    window->SetViewMode(vmCalls);
    window->SetViewMode(vmUpdate);
    EXPECT_EQ(updateForms, 1);
    EXPECT_EQ(client->calls, QStringList({"SetUpdating"}));
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(BannerIsShow());
    for (TViewMode mode : {vmBanner, vmCommon, vmCalls, vmNone, vmUpdate}) {
        window->SetViewMode(mode);
        EXPECT_EQ(window->ViewMode(), vmUpdate);
        EXPECT_FALSE(window->isVisible());
        EXPECT_FALSE(BannerIsShow());
    }
    EXPECT_EQ(updateForms, 1);
    // Even the tray's show action cannot bring the banner back once the update view is set.
    window->Action("acBannerShow")->trigger();  // the tray's "Показать"
    EXPECT_FALSE(BannerIsShow());
}

// Guarded runs the callable and catches what it throws. A runtime_error leaves the view unchanged,
// while the store error raised by ORMError with code -50 switches to vmUpdate and shows the update
// form.
TEST_F(MainWindowTest, StoreErrorDemandingANewerClientSwitchesToTheUpdateView) {
    window->SetViewMode(vmCommon);
    window->Guarded([] { throw std::runtime_error("ignored: only logged"); });
    EXPECT_EQ(window->ViewMode(), vmCommon);
    window->Guarded([] { store::ORMError(-50, QStringLiteral("Требуется новая версия")); });
    EXPECT_EQ(window->ViewMode(), vmUpdate);
    EXPECT_EQ(updateForms, 1);
}

// With window and banner hidden, a call or a chat message brings up the banner; with any other
// view nothing changes view.
TEST_F(MainWindowTest, CallsAndMessagesBringUpTheBannerOnlyFromNoView) {
    // Starting from vmNone, an inbound call in state 5 followed by a status update brings up the
    // banner.
    window->SetViewMode(vmNone);
    client->SetCall(5, true);
    Update();
    EXPECT_EQ(window->ViewMode(), vmBanner);
    EXPECT_TRUE(BannerIsShow());

    // With the window open on vmCalls, the same call left in place does not change the view.
    window->SetViewMode(vmCalls);
    Update();
    EXPECT_EQ(window->ViewMode(), vmCalls);

    client->SetCall(0, false);
    window->SetViewMode(vmNone);
    // From vmNone, a chat message with text brings up the banner in message mode, showing the text
    // in its event row.
    emit client->OnJabberMsgPrepared(true, 0, "op@chat", "Петрова Анна", "A-1", "Добрый день!");
    EXPECT_EQ(window->ViewMode(), vmBanner);
    ASSERT_TRUE(CurrentBanner());
    EXPECT_EQ(CurrentBanner()->BannerViewMode(), bvm_Message);
    EXPECT_EQ(CurrentBanner()->Form()->lbEventText->text(), "Добрый день!");
    EXPECT_FALSE(CurrentBanner()->Form()->Layout_Event->isHidden());

    // From vmCommon the same signal leaves the view alone.
    window->SetViewMode(vmCommon);
    emit client->OnJabberMsgPrepared(true, 0, "op@chat", "Петрова Анна", "A-1", "Ещё");
    EXPECT_EQ(window->ViewMode(), vmCommon);
}

// A message without display text announces nothing: from no view it brings up the banner with its
// call button, and an event still open on the banner stays as it was.
TEST_F(MainWindowTest, MessagesWithoutTextLeaveTheBannersEventAlone) {
    // From vmNone, a message with empty text brings up the banner in call-button mode, with the
    // event row hidden.
    window->SetViewMode(vmNone);
    emit client->OnJabberMsgPrepared(true, 5, "op@chat", "Вела", "", "");
    EXPECT_EQ(window->ViewMode(), vmBanner);
    ASSERT_TRUE(CurrentBanner());
    // This local `f` shadows the fixture's form and names the banner's form.
    auto* f = CurrentBanner()->Form();
    EXPECT_EQ(CurrentBanner()->BannerViewMode(), bvm_CallButton);
    EXPECT_TRUE(f->Layout_Event->isHidden());
    EXPECT_FALSE(f->Layout_CallButton->isHidden());

    // A message with text opens the event. The blank ones that follow, a null string and one of
    // only whitespace, leave the mode and the text untouched.
    emit client->OnJabberMsgPrepared(true, 1, "op@chat", "Петрова Анна", "A-1", "Добрый день!");
    for (const QString& blank : {QString(), QStringLiteral(" \n")}) {
        emit client->OnJabberMsgPrepared(true, 6, "op@chat", "Вела", "", blank);
        EXPECT_EQ(CurrentBanner()->BannerViewMode(), bvm_Message);
        EXPECT_EQ(f->lbEventText->text(), "Добрый день!");
        EXPECT_FALSE(f->Layout_Event->isHidden());
    }
}

// The banner takes status from OnUpdateStatus and also from OnJabberRegistered, without
// UpdateStatus being called directly.
TEST_F(MainWindowTest, StatusUpdatesReachTheBanner) {
    window->SetViewMode(vmBanner);
    ASSERT_TRUE(CurrentBanner());
    client->state.ChatAvailable = true;
    client->SignIn("Иванов Иван");
    emit client->OnUpdateStatus();
    EXPECT_EQ(LookOf(CurrentBanner()->Form()->Panel_ChatStatus), "vela_chatstate_ok");
    EXPECT_EQ(CurrentBanner()->Form()->Label_UserName->text(), "Иванов Иван");
    client->state.ChatAvailable = false;
    emit client->OnJabberRegistered(false);
    EXPECT_EQ(LookOf(CurrentBanner()->Form()->Panel_ChatStatus), "vela_chatstate_none");
}

// The remote buttons copy the text of acRemoteControl. State 2 gives the remote-control look, and
// kRemoteControlNone gives the registration look.
TEST_F(MainWindowTest, RemoteControlStateChangesTheRemoteButtonsLook) {
    client->state.RemoteControlState = 2;
    window->Action("acRemoteControl")->setText("Завершить доступ");
    emit client->OnRemoteControlStateChange();
    EXPECT_EQ(LookOf(f->btnRemote1), "vela_button_remotecontrol");
    EXPECT_EQ(LookOf(f->btnRemote2), "vela_button_remotecontrol");
    EXPECT_EQ(f->btnRemote1->text(), "Завершить доступ");
    client->state.RemoteControlState = core::kRemoteControlNone;
    emit client->OnRemoteControlStateChange();
    EXPECT_EQ(LookOf(f->btnRemote1), "vela_Button_Registration");
    EXPECT_EQ(f->btnRemote2->text(), "Удаленный доступ");
}

// Start: the banner at once and no main window, then after the deferred start the settings and
// sign-in, the banner staying.
TEST_F(MainWindowTest, StartShowsTheBannerWithoutTheWindowThenSignsIn) {
    // Right after construction, before the timer has fired, the banner is the view, the window is
    // hidden and the port has received no call.
    EXPECT_EQ(window->ViewMode(), vmBanner);
    EXPECT_TRUE(BannerIsShow());
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(client->calls.isEmpty());
    window->StartTimer().start();
    // qWaitFor runs the event loop for up to 30 s until the start has made its two calls. The view
    // stays on the banner throughout.
    EXPECT_TRUE(QTest::qWaitFor([this] { return client->calls.size() >= 2; }, 30000));
    EXPECT_EQ(window->ViewMode(), vmBanner);
    EXPECT_TRUE(BannerIsShow());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(client->calls, QStringList({"LoadSettings", "Init"}));
    // The timer is inactive afterwards, so the deferred start runs once and does not re-arm.
    EXPECT_FALSE(window->StartTimer().isActive());
}

// The banner is up before the deferred start: a user who opens the main window from it at once keeps
// the window when the start then loads the settings and signs in.
TEST_F(MainWindowTest, AWindowOpenedFromTheBannerBeforeTheDeferredStartStaysOpen) {
    // The window is opened before the start runs, and the start must not switch it back to the
    // banner.
    window->SetViewMode(vmCalls);
    ASSERT_TRUE(window->isVisible());
    window->StartTimer().start();
    EXPECT_TRUE(QTest::qWaitFor([this] { return client->calls.size() >= 2; }, 30000));
    EXPECT_EQ(window->ViewMode(), vmCalls);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(BannerIsShow());
}

// The controls wait for the window's first show; a sign-in asks only for the chat. Built then (once),
// they show what the session did meanwhile, the pages are mounted before that, and the window stays
// hidden until shown, and where it was put.
TEST(MainWindowControls, BuiltOnFirstShowInLineWithTheSession) {
    // Built without the fixture because this test needs the ChatNeeded and ControlsBuilt hooks. It
    // also records the window's placement before any show.
    auto port = std::make_unique<FakeClientPort>();
    FakeClientPort* client = port.get();
    int built = 0;
    int chats = 0;
    TWindowHooks hooks;
    // ChatNeeded must be called before any control is built.
    hooks.ChatNeeded = [&chats](TfmMainVela_Client* w) {
        ++chats;
        EXPECT_FALSE(w->HasControls());
    };
    hooks.TrayIcon = false;
    hooks.QuitApplication = [] {};
    // At build time the chat frame must still be denied, which shows the pages are mounted before
    // the session is replayed.
    hooks.ControlsBuilt = [&built](TfmMainVela_Client* w) {
        ++built;
        EXPECT_EQ(w->Form()->Frame_Jabber1->Page(), fpDenied) << "mounted before the session is applied";
    };
    TfmMainVela_Client window(std::move(port), std::move(hooks));
    window.StartTimer().stop();
    const QRect placed = window.geometry();
    // A remote-state change, a ready event without sign-in and vmNone each leave the controls
    // unbuilt and the chat unrequested.
    client->state.RemoteControlState = 2;
    emit client->OnRemoteControlStateChange();
    emit client->OnAuthorizationReady();  // a failed sign-in: nothing to show yet
    window.SetViewMode(vmNone);
    EXPECT_FALSE(window.HasControls());
    EXPECT_EQ(built, 0);
    EXPECT_EQ(chats, 0);

    // Signed in, the chat has to take the messages that come while the window stays hidden; the rest
    // of the controls still wait.
    client->SignIn("Иванов Иван");
    // A ready event after a real sign-in asks for the chat once. The window stays hidden with no
    // controls.
    emit client->OnAuthorizationReady();
    EXPECT_EQ(chats, 1);
    EXPECT_FALSE(window.HasControls());
    EXPECT_EQ(built, 0);
    EXPECT_FALSE(window.isVisible());

    // The first show builds the controls exactly once and replays the session: user name, remote
    // look from state 2, the calls page and the chat history.
    window.SetViewMode(vmCalls);
    EXPECT_EQ(built, 1);
    EXPECT_EQ(chats, 1);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.geometry(), placed);
    Ui::TfmMainVela_Client* f = window.Form();
    EXPECT_EQ(f->Label_UserName->text(), "Иванов Иван");
    EXPECT_FALSE(f->Layout_User->isHidden());
    EXPECT_EQ(LookOf(f->btnRemote1), "vela_button_remotecontrol");
    EXPECT_EQ(f->PagesMain->currentWidget(), f->ti2_Pages);
    EXPECT_EQ(f->Pages->currentWidget(), f->ti0_Calls);
    EXPECT_TRUE(f->btnDet0_CallsHistory->isChecked());
    EXPECT_EQ(f->Frame_Jabber1->Page(), fpHistory);

    // Switching to the banner and then to news reuses the built controls, so `built` stays at 1.
    window.SetViewMode(vmBanner);
    window.SetViewMode(vmNews);
    EXPECT_EQ(built, 1);
    EXPECT_EQ(f->Frame_News1->Page(), fpList);
}

// The data package: after the sign-in the deferred start offers the download when the package is
// missing, and tells the user why when the download brought nothing usable; with the package in
// place nothing is offered.
TEST(MainWindowPackage, DeferredStartOffersAMissingPackageAfterTheSignInAndReportsARefusal) {
    // The first pass runs with the package missing and the second after Install. Each pass builds
    // its own window and runs the real deferred start.
    test::PackageFolder package(false);
    for (const bool installed : {false, true}) {
        SCOPED_TRACE(installed ? "installed" : "missing");
        if (installed) package.Install();
        auto port = std::make_unique<FakeClientPort>();
        FakeClientPort* client = port.get();
        QStringList events;
        TWindowHooks hooks;
        hooks.TrayIcon = false;
        hooks.QuitApplication = [] {};
        // Logs the port calls made so far and checks that installing is under way with a writable
        // stream. The returned text is the refusal that must then reach ShowPackageFailure.
        hooks.ShowPackageDownload = [&](QIODevice* stream) {
            events << "download after " + client->calls.join(",");
            EXPECT_TRUE(store::VelaDataSupport::IsInstalling());
            EXPECT_TRUE(stream && stream->isWritable());
            return QStringLiteral("Подпись пакета не прошла проверку.");
        };
        hooks.ShowPackageFailure = [&](const QString& text) { events << "told: " + text; };
        TfmMainVela_Client window(std::move(port), std::move(hooks));
        window.StartTimer().start();
        // Waits for Init, then processes events once more so that work queued after the sign-in,
        // such as the offer, has run.
        ASSERT_TRUE(QTest::qWaitFor([&] { return client->calls.contains("Init"); }, 30000));
        QApplication::processEvents();
        if (installed) {
            EXPECT_TRUE(events.isEmpty()) << events.join("|").toStdString();
            // With the package installed, neither hook may fire.
            continue;
        }
        ASSERT_EQ(events.size(), 2) << events.join("|").toStdString();
        // The download is offered only after both LoadSettings and Init.
        EXPECT_EQ(events[0], "download after LoadSettings,Init");
        EXPECT_TRUE(events[1].startsWith("told: ")) << events[1].toStdString();
        EXPECT_TRUE(events[1].contains("Подпись пакета не прошла проверку.")) << events[1].toStdString();
        // After the refusal the package is neither installing nor installed.
        EXPECT_FALSE(store::VelaDataSupport::IsInstalling());
        EXPECT_FALSE(store::VelaDataSupport::IsInstalled());
    }
}

// Exit: sign out once with the exit flag set, then close (which ends the session), then quit.
TEST_F(MainWindowTest, ExitSignsOutOnceClosesAndQuits) {
    // UnLogin throws, and the exit still goes on to Done and the quit hook. The second trigger
    // adds no call and no quit.
    window->SetViewMode(vmCommon);
    client->onUnLogin = [] { throw std::runtime_error("server gone"); };
    window->Action("acExit")->trigger();
    window->Action("acExit")->trigger();
    EXPECT_EQ(client->calls, QStringList({"ReleaseVisualInterfaces", "SetExit", "UnLogin", "Done"}));
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(BannerIsShow());
}

// Quitting from the menu with messages the chat never sent: the user hears they go at the next sign-in.
TEST_F(MainWindowTest, ExitWithUnsentChatMessagesSaysTheyGoAtTheNextSignIn) {
    // With 2 unsent messages, the exit notice names the count and the next sign-in. It appears
    // once over two triggers.
    window->SetViewMode(vmCommon);
    unsent = 2;
    window->Action("acExit")->trigger();
    window->Action("acExit")->trigger();
    ASSERT_EQ(dialogs.size(), 1) << dialogs.join("|").toStdString();
    EXPECT_TRUE(dialogs[0].contains("Не отправлено сообщений: 2")) << dialogs[0].toStdString();
    EXPECT_TRUE(dialogs[0].contains("при следующем входе")) << dialogs[0].toStdString();
    EXPECT_EQ(quits, 1);
}

// close() returns false because the desktop close is refused. The view drops to vmNone and the
// window hides, but Done is not called, so the session stays.
TEST_F(MainWindowTest, DesktopCloseRequestHidesEverythingWithoutEndingTheSession) {
    window->SetViewMode(vmCalls);
    EXPECT_FALSE(window->close());
    EXPECT_EQ(window->ViewMode(), vmNone);
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(client->calls.contains("Done"));
}

// qobject_cast reaches the loader interface from the window's QObject. The window reports server
// version 3 and is sized to kMainWidth by kMainHeight.
TEST_F(MainWindowTest, IsTheDataPackageLoader) {
    auto* loader = qobject_cast<core::IVelaDataLoader*>(static_cast<QObject*>(window.get()));
    ASSERT_NE(loader, nullptr);
    EXPECT_EQ(loader->ServerVersion(), 3);
    EXPECT_EQ(window->width(), kMainWidth);
    EXPECT_EQ(window->height(), kMainHeight);
}

}  // namespace
}  // namespace vela::ui
