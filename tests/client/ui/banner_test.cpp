// The banner: its body by call state and view mode, the call duration, its buttons and placement.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QTest>

#include "FakeClientPort.h"
#include "client/ui/Banner.h"
#include "client/ui/BaseForm.h"
#include "client/ui/Looks.h"
#include "ui_TfmBanner.h"

namespace vela::ui {
namespace {

using test::FakeClientPort;

// A banner owner that records the views asked for and offers the actions the banner binds.
class Owner : public QObject, public IBannerOwner {
public:
    // Creates the eight actions the banner binds, as named children, so that Action can find each
    // one by object name.
    Owner() {
        for (const char* name : {"acLogin", "acRegistration", "acUnLogin", "acHideAll", "acSettings",
                                 "acAbout", "acCall_Answer", "acCall_Drop"}) {
            auto* action = new QAction(QString::fromLatin1(name), this);
            action->setObjectName(QString::fromLatin1(name));
        }
    }
    // Records every view mode requested, in order, so a test can check that one click asked for
    // one view.
    void SetViewMode(TViewMode value) override { modes.push_back(value); }
    QAction* Action(const char* name) const override {
        return findChild<QAction*>(QString::fromLatin1(name));
    }
    std::vector<TViewMode> modes;
};

// SetUp opens the one banner with this fixture's owner and fake client, then keeps its form for
// direct checks.
class BannerTest : public ::testing::Test {
protected:
    void SetUp() override {
        BannerShow(nullptr, &owner, &client);
        banner = CurrentBanner();
        ASSERT_NE(banner, nullptr);
        f = banner->Form();
    }
    void TearDown() override {
        // Deferred deletions are flushed so anything BannerHide left to deleteLater is destroyed
        // while its owner and client still exist.
        BannerHide();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    FakeClientPort client;
    Owner owner;
    TfmBanner* banner = nullptr;
    Ui::TfmBanner* f = nullptr;
};

// Under an hour the duration reads mm:ss. Exactly 3600 s reads 60:00, and only beyond that does it
// switch to h:mm:ss, e.g. 3605000 ms gives 1:00:05.
TEST(CallDuration, MinutesAndSecondsUpToAnHourThenHours) {
    const std::pair<qint64, const char*> rows[] = {
        {0, "00:00"},
        {999, "00:00"},
        {61 * 1000, "01:01"},
        {(59 * 60 + 59) * 1000, "59:59"},
        {3600 * 1000, "60:00"},
        {(3600 + 5) * 1000, "1:00:05"},
        {(2 * 3600 + 61) * 1000, "2:01:01"},
        {-5000, "00:00"},
    };
    for (const auto& [ms, text] : rows)
        EXPECT_EQ(FormatCallDuration(ms), QString::fromLatin1(text)) << ms;
}

// The body's parts for every call state and view mode.
TEST_F(BannerTest, BodyFollowsCallStateAndViewMode) {
    // One row per combination: the call state and direction fed to the fake client, the banner's
    // mode, and which of the seven parts must be visible.
    struct Row {
        int callState;
        bool inbound;
        TBannerViewMode mode;
        bool callButton, event, callBlock, ring, connecting, connected, hangUp;
    };
    // With state 0 the mode alone picks the call button, the event or nothing. States 4 and 5 show
    // the call block with connecting, adding ring when inbound and the hang-up button when
    // outbound. State 8 shows connected with hang-up in either direction. States 10 and -1 show
    // none of the parts.
    const Row rows[] = {
        {0, false, bvm_CallButton, true, false, false, false, false, false, false},
        {0, false, bvm_Message, false, true, false, false, false, false, false},
        {0, false, bvm_None, false, false, false, false, false, false, false},
        {5, true, bvm_Message, false, false, true, true, true, false, false},
        {4, true, bvm_CallButton, false, false, true, true, true, false, false},
        {5, false, bvm_CallButton, false, false, true, false, true, false, true},
        {4, false, bvm_Message, false, false, true, false, true, false, true},
        {8, false, bvm_CallButton, false, false, true, false, false, true, true},
        {8, true, bvm_Message, false, false, true, false, false, true, true},
        {10, false, bvm_CallButton, false, false, false, false, false, false, false},  // held
        {-1, false, bvm_Message, false, false, false, false, false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << "state " << row.callState << " inbound " << row.inbound << " mode " << row.mode);
        client.SetCall(row.callState, row.inbound);
        banner->SetBannerViewMode(row.mode);
        banner->UpdateStatus(&client);
        EXPECT_EQ(!f->Layout_CallButton->isHidden(), row.callButton);
        EXPECT_EQ(!f->Layout_Event->isHidden(), row.event);
        EXPECT_EQ(!f->Layout_Call->isHidden(), row.callBlock);
        EXPECT_EQ(!f->Layout_Ring->isHidden(), row.ring);
        EXPECT_EQ(!f->Layout_Connecting->isHidden(), row.connecting);
        EXPECT_EQ(!f->Layout_Connected->isHidden(), row.connected);
        EXPECT_EQ(!f->btnHangUp->isHidden(), row.hangUp);
        // The duration timer runs for every non-zero state, including 10 and -1, where nothing is
        // shown.
        EXPECT_EQ(banner->DurationTimerActive(), row.callState != 0);
    }
}

// Before sign-in the registration row is shown and the call button is disabled. After sign-in the
// user row shows the name, and the lamps take their available looks.
TEST_F(BannerTest, StatusRowsLampsAndConsultant) {
    EXPECT_FALSE(f->Layout_Reg->isHidden());
    EXPECT_TRUE(f->Layout_User->isHidden());
    EXPECT_FALSE(f->ButtonCall->isEnabled());
    client.SignIn("Иванов Иван");
    client.state.CallsAvailable = true;
    client.state.ChatAvailable = true;
    client.state.PersonalUserFIO = "Петрова Анна";
    BannerUpdateStatus(&client);
    EXPECT_TRUE(f->Layout_Reg->isHidden());
    EXPECT_FALSE(f->Layout_User->isHidden());
    EXPECT_EQ(f->Label_UserName->text(), "Иванов Иван");
    EXPECT_EQ(LookOf(f->Panel_CallStatus), "vela_callstate_ok");
    EXPECT_EQ(LookOf(f->Panel_ChatStatus), "vela_chatstate_ok");
    EXPECT_TRUE(f->ButtonCall->isEnabled());
    // The consultant label depends on the user type: "Ваш Вела:" for a customer, "Ваш клиент:"
    // once the user is an operator.
    EXPECT_EQ(f->lbOperatorD->text(), "Ваш Вела:");
    EXPECT_EQ(f->lbOperatorName->text(), "Петрова Анна");
    client.state.HasUser = true;
    client.state.UserType = core::kUserTypeOperator;
    BannerUpdateStatus(&client);
    EXPECT_EQ(f->lbOperatorD->text(), "Ваш клиент:");
}

// The shown duration is counted from the call's BeginTime, not from when the banner saw the call.
TEST_F(BannerTest, DurationCountsFromTheCallsBeginning) {
    client.SetCall(8, false);
    client.state.Call.BeginTime = QDateTime::currentDateTime().addSecs(-(3600 + 5));
    banner->UpdateStatus(&client);
    // A call begun 3605 s ago reads 1:00:05, or 1:00:06 if a second passes in between.
    banner->TickDuration();
    // The clock may pass a second between setting and reading.
    EXPECT_TRUE(f->lbDuration->text() == "1:00:05" || f->lbDuration->text() == "1:00:06")
        << f->lbDuration->text().toStdString();
    // 3599 s ago reads 59:59, or 1:00:00 if the hour is crossed in between.
    client.state.Call.BeginTime = QDateTime::currentDateTime().addSecs(-(59 * 60 + 59));
    banner->TickDuration();
    EXPECT_TRUE(f->lbDuration->text() == "59:59" || f->lbDuration->text() == "1:00:00");
}

// The call button asks the client to answer. Closing the event returns the banner to the
// call-button mode and hides the event.
TEST_F(BannerTest, ButtonsCallOpenTheMainWindowAndCloseTheEvent) {
    client.state.CallsAvailable = true;
    banner->UpdateStatus(&client);
    QTest::mouseClick(f->ButtonCall, Qt::LeftButton);
    EXPECT_EQ(client.calls, QStringList({"AnswerCall"}));

    banner->SetBannerViewMode(bvm_Message);
    QTest::mouseClick(f->btnCloseEvent, Qt::LeftButton);
    EXPECT_EQ(banner->BannerViewMode(), bvm_CallButton);
    EXPECT_TRUE(f->Layout_Event->isHidden());

    // The bound actions are the owner's.
    EXPECT_EQ(f->btnAuth->defaultAction(), owner.Action("acLogin"));
    EXPECT_EQ(f->btnHangUp->defaultAction(), owner.Action("acCall_Drop"));
    EXPECT_EQ(f->btnClose->defaultAction(), owner.Action("acHideAll"));

    // Opening the main window asks the owner for the common view once, and hides the banner.
    QTest::mouseClick(f->btnOpenMain, Qt::LeftButton);
    EXPECT_EQ(owner.modes, std::vector<TViewMode>({vmCommon}));
    EXPECT_FALSE(BannerIsShow());
}

// Clicking the event text asks for the calls view and hides the banner.
TEST_F(BannerTest, ClickOnTheEventTextOpensCallsAndChat) {
    BannerSetMessage("Новое сообщение");
    BannerSetViewMode(bvm_Message);
    EXPECT_EQ(f->lbEventText->text(), "Новое сообщение");
    QTest::mouseClick(f->lbEventText, Qt::LeftButton);
    EXPECT_EQ(owner.modes, std::vector<TViewMode>({vmCalls}));
    EXPECT_FALSE(BannerIsShow());
}

TEST_F(BannerTest, DoubleClickOnTheBackgroundOpensTheCommonView) {
    // The double click lands at (200, 140) on the background, where no control is expected.
    QTest::mouseDClick(f->Background, Qt::LeftButton, {}, QPoint(200, 140));
    EXPECT_EQ(owner.modes, std::vector<TViewMode>({vmCommon}));
}

// The banner has a fixed size. Its right and bottom edges meet those of the rectangle
// FullScreenSizeRect returns, and it is frameless and kept on top.
TEST_F(BannerTest, SitsInTheBottomRightCornerOnTopAndStaysOne) {
    const QRect work = FullScreenSizeRect();
    EXPECT_EQ(banner->size(), QSize(kBannerWidth, kBannerHeight));
    EXPECT_EQ(banner->geometry().right(), work.right());
    EXPECT_EQ(banner->geometry().bottom(), work.bottom());
    EXPECT_TRUE(banner->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(banner->windowFlags() & Qt::FramelessWindowHint);
    // A second BannerShow reuses the existing banner instead of opening another.
    BannerShow(nullptr, &owner, &client);
    EXPECT_EQ(CurrentBanner(), banner);
    BannerHide();
    EXPECT_FALSE(BannerIsShow());
    // Operations on no banner do nothing.
    BannerSetMessage("x");
    BannerSetViewMode(bvm_Message);
    BannerUpdateStatus(&client);
    EXPECT_FALSE(BannerIsShow());
}

}  // namespace
}  // namespace vela::ui
