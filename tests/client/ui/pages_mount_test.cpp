// The pages inside the main window: they open when the window shows its pages to a signed-in user,
// close again on sign-out, and the chat shows the messages the controller prepares.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QTest>

#include "FakeClientPort.h"
#include "FakePagesPort.h"
#include "PageShots.h"
#include "client/ui/Banner.h"
#include "client/ui/ChatFrame.h"
#include "client/ui/InfoFrames.h"
#include "client/ui/MainWindow.h"
#include "client/ui/PagesMount.h"
#include "ui_TfmMainVela_Client.h"

namespace vela::ui {
namespace {

// The main window (no tray icon, its timer stopped) with the pages mounted, over fake ports.
class PagesMount : public ::testing::Test {
protected:
    PagesMount() {
        pages.history = test::Response("HistoryOnDays", {});
        window.StartTimer().stop();
        mount = new TPagesMount(&window, &pages);
        mount->MountPages();
    }

    void SignIn() {
        client->SignIn("Иванов Иван");
        window.UpdateStatus();
    }

    static TWindowHooks NoTray() {
        TWindowHooks hooks;
        hooks.TrayIcon = false;
        return hooks;
    }
    std::unique_ptr<test::FakeClientPort> Port() {
        auto port = std::make_unique<test::FakeClientPort>();
        client = port.get();
        return port;
    }

    test::FakePagesPort pages;  // outlives the window and the mount it owns
    test::FakeClientPort* client = nullptr;
    TfmMainVela_Client window{Port(), NoTray()};
    TPagesMount* mount = nullptr;
};

TEST_F(PagesMount, PagesFollowTheWindowAndTheChatShowsPreparedMessages) {
    pages.news = test::Response("InformationsOnUser", {{{"ID", "N1"}, {"Subject", "Новость"}}});
    SignIn();
    EXPECT_EQ(mount->Chat()->Page(), JabberHistory);
    EXPECT_TRUE(pages.calls.contains("history 7"));
    window.SetViewMode(vmNews);
    EXPECT_EQ(mount->News()->Page(), infoList);
    EXPECT_EQ(pages.calls.count("news"), 1);

    emit client->OnJabberMsgPrepared(true, hmtMsg, "petrova@localhost", "", "OP-1", "Добрый день");
    ASSERT_EQ(mount->Chat()->Items().size(), 1);
    EXPECT_EQ(mount->Chat()->Items()[0]->Text(), "Добрый день");
    EXPECT_EQ(mount->Chat()->Items()[0]->ContactLabel()->text(), "Петрова Анна");

    window.resize(790, 640);
    window.show();
    window.SetViewMode(vmCalls);
    QApplication::processEvents();
    test::SaveShot(&window, "main_window_chat");
    // The news page names itself once: with the frame's own caption link, the shell's stays hidden.
    window.SetViewMode(vmNews);
    QApplication::processEvents();
    auto* shellCaption = window.Form()->Frame_News1->findChild<QLabel*>("lbCaption");
    ASSERT_NE(shellCaption, nullptr);
    EXPECT_FALSE(shellCaption->isVisible());
    auto* newsCaption = mount->News()->findChild<QLabel*>("vela_label_caption");
    ASSERT_NE(newsCaption, nullptr);
    EXPECT_TRUE(newsCaption->isVisible());
    EXPECT_EQ(window.Form()->Frame_Services1->findChild<QLabel*>("lbCaption")->text(), "Услуги");
    test::SaveShot(&window, "main_window_news");
    // A long date ("Менее 1 часа назад") is shown whole, not cut by its column.
    auto* date = mount->News()->findChild<QLabel*>("date");
    ASSERT_NE(date, nullptr);
    EXPECT_GE(date->width(), date->fontMetrics().horizontalAdvance(date->text()))
        << date->text().toStdString();
    window.SetViewMode(vmCalls);

    client->SignOut();
    pages.signedIn = false;
    window.UpdateStatus();
    EXPECT_EQ(mount->Chat()->Page(), JabberDenied);
    EXPECT_EQ(mount->News()->Page(), infoDenied);
}

TEST_F(PagesMount, AMessageTheServerDoesNotHaveYetIsShownAsWaitingUntilItHasIt) {
    SignIn();
    emit client->OnJabberMsgPrepared(false, hmtMsg, "", "Я", "", "Первое");
    emit client->OnJabberMsgPrepared(false, hmtMsg, "", "Я", "", "Написано без связи");
    emit client->OnJabberMsgWaiting(7);
    emit client->OnJabberMsgPrepared(true, hmtMsg, "petrova@localhost", "", "OP-1", "Ответ");
    const auto items = mount->Chat()->Items();
    ASSERT_EQ(items.size(), 3);
    const QString sentTime = items[0]->TimeLabel()->text();
    EXPECT_EQ(items[1]->TimeLabel()->text(), "ожидает");  // the one written last, never "sent"
    EXPECT_FALSE(items[1]->TimeLabel()->toolTip().isEmpty());
    EXPECT_EQ(items[0]->TimeLabel()->text(), sentTime);

    window.resize(790, 640);
    window.show();
    window.SetViewMode(vmCalls);
    QApplication::processEvents();
    test::SaveShot(&window, "main_window_chat_waiting");

    emit client->OnJabberMsgDelivered(8);  // another message: nothing changes here
    EXPECT_EQ(items[1]->TimeLabel()->text(), "ожидает");
    emit client->OnJabberMsgDelivered(7);
    EXPECT_EQ(items[1]->TimeLabel()->text(), sentTime);
    EXPECT_TRUE(items[1]->TimeLabel()->toolTip().isEmpty());

    // Bounced by the server: not delivered until it goes again and the server has it.
    emit client->OnJabberMsgPrepared(false, hmtMsg, "", "Я", "", "Абонент не в сети");
    emit client->OnJabberMsgWaiting(9);
    const auto more = mount->Chat()->Items();
    ASSERT_EQ(more.size(), 4);
    const QString time = more[3]->property("sent_time").toString();
    emit client->OnJabberMsgNotDelivered(9);
    EXPECT_EQ(more[3]->TimeLabel()->text(), "не дошло");
    EXPECT_FALSE(more[3]->TimeLabel()->toolTip().isEmpty());
    QApplication::processEvents();
    test::SaveShot(&window, "main_window_chat_not_delivered");
    emit client->OnJabberMsgDelivered(9);
    EXPECT_EQ(more[3]->TimeLabel()->text(), time);

    // Taken by the server first and bounced after: the row still says so, until it goes again.
    emit client->OnJabberMsgNotDelivered(9);
    EXPECT_EQ(more[3]->TimeLabel()->text(), "не дошло");
    emit client->OnJabberMsgDelivered(9);
    EXPECT_EQ(more[3]->TimeLabel()->text(), time);
}

// Taking a customer into service, or letting him go, shows the operator's chat anew, and the
// workplace names the customer rather than his id.
TEST_F(PagesMount, OperatorMenuReloadsTheChatAndNamesTheCustomer) {
    SignIn();
    client->state.HasUser = true;
    client->state.UserType = core::kUserTypeOperator;
    pages.operatorMode = true;
    window.UpdateStatus();
    emit client->OnJabberMsgPrepared(true, hmtMsg, "ivanov@localhost", "", "C-1", "Нужна помощь");
    mount->Chat()->List()->setCurrentRow(mount->Chat()->List()->count() - 1);
    struct Step {
        const char* action;
        const char* service;  // the customer served afterwards
        const char* name;
        const char* label;
    } steps[] = {
        {"miConnectToClient", "C-1", "Иванов Иван", "Рабочее место оператора (подключен к Иванов Иван)"},
        {"miDisconnectClient", "", "", "Рабочее место оператора (свободен)"}};
    for (const Step& step : steps) {
        const qsizetype before = pages.calls.count("operator messages");
        client->state.ServiceUserID = step.service;
        client->state.PersonalUserFIO = step.name;
        auto* action = window.OperatorMenu()->findChild<QAction*>(step.action);
        ASSERT_NE(action, nullptr) << step.action;
        action->trigger();
        EXPECT_EQ(pages.calls.count("operator messages"), before + 1) << step.action;
        EXPECT_EQ(window.Form()->Label_Operator->text().toStdString(), step.label);
    }
}

// Hiding the window for a screenshot brings up the banner: neither may be in the picture, and the
// window comes back without the banner afterwards.
TEST_F(PagesMount, ScreenshotsKeepTheWindowAndTheBannerOutOfThePicture) {
    SignIn();
    window.SetViewMode(vmCalls);
    window.show();
    QApplication::processEvents();
    ASSERT_TRUE(window.isVisible());

    struct Seen {
        bool window = true;
        bool banner = true;
    };
    QList<Seen> grabs;
    TFrame_Jabber* chat = mount->Chat();
    chat->GrabPixels = [&](QScreen*) {
        TfmBanner* banner = CurrentBanner();
        grabs << Seen{window.isVisible(), banner != nullptr && banner->isVisible()};
        QPixmap shot(400, 300);
        shot.fill(Qt::gray);
        return shot;
    };
    chat->MakeScreenShot();
    ASSERT_NE(chat->Preview(), nullptr);
    chat->Preview()->reject();
    QTRY_VERIFY_WITH_TIMEOUT(chat->Preview() == nullptr, 10000);
    chat->MakeRegionScreenShot();
    ASSERT_NE(chat->RegionPicker(), nullptr);
    QTest::keyClick(chat->RegionPicker(), Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(chat->RegionPicker() == nullptr, 10000);

    ASSERT_EQ(grabs.size(), 2);
    for (const Seen& seen : grabs) {
        EXPECT_FALSE(seen.window);
        EXPECT_FALSE(seen.banner);
    }
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(CurrentBanner() != nullptr && CurrentBanner()->isVisible());

    // With the window hidden, the banner stands in for it: away for the picture, back after it.
    window.SetViewMode(vmBanner);
    QApplication::processEvents();
    ASSERT_NE(CurrentBanner(), nullptr);
    ASSERT_TRUE(CurrentBanner()->isVisible());
    ASSERT_FALSE(window.isVisible());
    grabs.clear();
    chat->MakeScreenShot();
    ASSERT_EQ(grabs.size(), 1);
    EXPECT_FALSE(grabs[0].banner);
    ASSERT_NE(CurrentBanner(), nullptr);
    EXPECT_TRUE(CurrentBanner()->isVisible());
    EXPECT_FALSE(window.isVisible());
    if (chat->Preview() != nullptr) chat->Preview()->reject();
    BannerHide();
}

// As the program mounts them: the chat comes at the sign-in, the other pages with the window's
// controls. A signed-in user whose window stays hidden behind the banner still finds in the chat what
// arrived meanwhile (the server's history does not hold received messages, and opening the window
// does not load the history over them), and what he wrote is still marked waiting.
TEST(PagesMountedWithTheControls, MessagesThatArriveWhileTheWindowIsHiddenAreInTheChatWhenItOpens) {
    test::FakePagesPort pages;
    pages.history = test::Response("HistoryOnDays", {{{"AuthorID", "OP-1"},
                                                      {"MessageType", "1"},
                                                      {"AuthorFIO", "Петрова Анна"},
                                                      {"Text", "Из истории"}}});
    auto port = std::make_unique<test::FakeClientPort>();
    test::FakeClientPort* client = port.get();
    TPagesMount* mount = nullptr;
    TWindowHooks hooks;
    hooks.TrayIcon = false;
    hooks.ChatNeeded = [&](TfmMainVela_Client* w) { mount = TPagesMount::For(w, &pages); };
    hooks.ControlsBuilt = [&](TfmMainVela_Client* w) {
        mount = TPagesMount::For(w, &pages);
        mount->MountPages();
    };
    TfmMainVela_Client window(std::move(port), std::move(hooks));
    window.StartTimer().stop();

    client->SignIn("Иванов Иван");
    emit client->OnAuthorizationReady();
    emit client->OnJabberMsgPrepared(true, hmtMsg, "petrova@localhost", "", "OP-1", "Вы на связи?");
    emit client->OnJabberMsgPrepared(false, hmtMsg, "", "Я", "", "Написано без связи");
    emit client->OnJabberMsgWaiting(3);
    emit client->OnJabberMsgPrepared(false, hmtMsg, "", "Я", "", "Дошло позже");
    emit client->OnJabberMsgWaiting(4);
    emit client->OnJabberMsgDelivered(4);
    EXPECT_FALSE(window.isVisible());
    // Only the chat exists while the window stays hidden, and it keeps its messages as rows: no
    // widget is made for them until it is shown.
    EXPECT_FALSE(window.HasControls());
    ASSERT_NE(mount, nullptr);
    EXPECT_EQ(mount->News(), nullptr);
    EXPECT_EQ(mount->Chat()->Page(), JabberHistory);
    EXPECT_FALSE(mount->Chat()->Built());
    EXPECT_TRUE(mount->Chat()->findChildren<QWidget*>().isEmpty());
    EXPECT_EQ(pages.calls.count("history 7"), 1);

    window.SetViewMode(vmCalls);
    QApplication::processEvents();
    ASSERT_TRUE(window.HasControls());
    ASSERT_NE(mount->News(), nullptr);
    EXPECT_EQ(window.Form()->Frame_Jabber1->Page(), fpHistory);
    EXPECT_TRUE(window.Form()->Frame_Jabber1->isAncestorOf(mount->Chat()));
    EXPECT_TRUE(mount->Chat()->Built()) << "the window's first show builds the chat";
    EXPECT_EQ(pages.calls.count("history 7"), 1) << "the history is not loaded over the live messages";
    const auto items = mount->Chat()->Items();
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items[0]->Text(), "Из истории");
    EXPECT_EQ(items[0]->Contact(), "Петрова Анна");
    EXPECT_EQ(items[1]->Text(), "Вы на связи?");
    EXPECT_EQ(items[2]->TimeLabel()->text(), "ожидает");
    EXPECT_EQ(items[3]->Text(), "Дошло позже");
    EXPECT_NE(items[3]->TimeLabel()->text(), "ожидает");
    // A waiting message marked while hidden is cleared by its delivery after the show.
    emit client->OnJabberMsgDelivered(3);
    EXPECT_NE(items[2]->TimeLabel()->text(), "ожидает");
    window.hide();
    BannerHide();
}

}  // namespace
}  // namespace vela::ui
