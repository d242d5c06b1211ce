// The information pages on the off-screen platform: the hour-long cache on a test clock, news order
// and texts, the client's own links and outside links, the HTML view's refusals, services and
// statistics texts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "FakePagesPort.h"
#include "InstalledPackage.h"
#include "PageShots.h"
#include "client/store/orm_Values.h"
#include "client/ui/Contacts.h"
#include "client/ui/ElidedLabel.h"
#include "client/ui/InfoFrames.h"

namespace vela::ui {
namespace {

using test::FakePagesPort;
using test::Response;

const QDateTime kNow(QDate(2026, 3, 10), QTime(15, 0));
const QString kCategory = QString::fromUtf8("\u0421ategory");

QString Cell(QListWidget* list, int row, const char* name) {
    QWidget* item = list->itemWidget(list->item(row));
    auto* label = item ? item->findChild<QLabel*>(QLatin1String(name)) : nullptr;
    return label ? label->text() : QStringLiteral("<none>");
}

class InfoFramesTest : public ::testing::Test {
protected:
    // News rows come oldest first: N1 is 40 days before kNow and N2 is 90 minutes before it. The
    // article text holds a velaportal link, an outside https link and an outside image, which the
    // link test relies on.
    void SetUp() override {
        port.news =
            Response("InformationsOnUser", {{{"ID", "N1"},
                                             {"Date", store::ORMDateTimeToStr(kNow.addDays(-40))},
                                             {"Subject", "Старая новость"},
                                             {kCategory, "Новости"}},
                                            {{"ID", "N2"},
                                             {"Date", store::ORMDateTimeToStr(kNow.addSecs(-90 * 60))},
                                             {"Subject", "Скидка 20%"},
                                             {"Category", "Акции"}}});
        port.newsText =
            Response("Informations", {{{"Text",
                                        "<p>Подробнее: <a href=\"velaportal://information:N1\">раньше</a>, "
                                        "<a href=\"https://example.org/offer\">на сайте</a>"
                                        "<img src=\"https://tracker.example/pixel.png\"></p>"},
                                       {"Subject", "Скидка 20%"},
                                       {"Date", store::ORMDateTimeToStr(kNow.addSecs(-90 * 60))}}});
    }
    // Each request the frames make is recorded in port.calls, so the tests count requests by name.
    FakePagesPort port;
    // Frames read the time through their Now hooks from here, so a test can move time by changing
    // this value.
    QDateTime clock = kNow;
    test::PackageFolder package;  // articles open only with the data package in place
};

// Switching to infoDenied and back to infoList is what makes the frame check its cached list. That
// lets the steps below count when a real request happens.
TEST_F(InfoFramesTest, NewsListIsKeptForAnHourAndReloadedAfterOrOnDemand) {
    TFrame_News news(&port);
    news.Now = [this] { return clock; };
    news.resize(760, 480);
    news.SetPage(infoList);
    ASSERT_EQ(news.List()->count(), 2);
    // Newest first (rows come oldest first), the category field only with its Cyrillic first letter.
    EXPECT_EQ(Cell(news.List(), 0, "text"), "Скидка 20%");
    // N2 is 90 minutes old and reads as one hour.
    EXPECT_EQ(Cell(news.List(), 0, "date"), "1 час назад");
    // N2's field is named "Category" in Latin letters only, so no category shows; N1 uses
    // kCategory and shows its value.
    EXPECT_EQ(Cell(news.List(), 0, "category"), "");
    EXPECT_EQ(Cell(news.List(), 1, "category"), "Новости");
    EXPECT_EQ(news.List()->itemWidget(news.List()->item(0))->objectName(), "vela_item_news");
    news.show();
    QApplication::processEvents();
    test::SaveShot(&news, "news_list");

    // Each step is traced from the first load at kNow. After 10 minutes it is still cached, with 1
    // request. After 59 minutes it is still cached, with 1 request. At 61 minutes it is past the
    // hour and reloads, with 2 requests. At 62 minutes NeedUpdate forces a reload, with 3
    // requests.
    const struct {
        qint64 advanceSecs;
        bool needUpdate;
        int requests;
    } steps[] = {{10 * 60, false, 1}, {49 * 60, false, 1}, {2 * 60, false, 2}, {60, true, 3}};
    for (const auto& step : steps) {
        clock = clock.addSecs(step.advanceSecs);
        if (step.needUpdate) news.NeedUpdate();
        news.SetPage(infoDenied);
        news.SetPage(infoList);
        // The streamed seconds name the failing step.
        EXPECT_EQ(port.calls.count("news"), step.requests) << step.advanceSecs;
    }
}

// The article view is the client's own: an article opens without the data package, and while it is
// being fetched.
TEST(NewsReadiness, ArticleOpensWithoutTheDataPackage) {
    FakePagesPort port;
    port.news = Response("InformationsOnUser", {{{"ID", "N2"}, {"Subject", "Скидка 20%"}}});
    port.newsText = Response("Informations", {{{"Text", "<p>Текст</p>"}, {"Subject", "Скидка 20%"}}});
    // The folder is made without the data package, unlike the fixture's.
    test::PackageFolder package(false);
    TFrame_News news(&port);
    QList<std::pair<bool, QString>> notices;
    // Errors and messages the frame would show are collected; an article that opens normally
    // leaves none.
    news.ShowNotice = [&](bool error, const QString& text) { notices.append({error, text}); };
    news.SetPage(infoList);

    // Opening by id switches to the detail page and requests the text under that id.
    news.ShowInformationOnID("N2");
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_EQ(news.Page(), infoDetail);
    EXPECT_TRUE(port.calls.contains("news text N2"));
}

TEST_F(InfoFramesTest, NewsLinksOfTheClientReachItAndOthersGoToTheBrowser) {
    TFrame_News news(&port);
    news.Now = [this] { return clock; };
    news.resize(760, 480);
    QList<QUrl> opened;
    news.OpenExternal = [&](const QUrl& url) { opened << url; };
    news.SetPage(infoList);
    news.ShowInformationOnID("N2");
    EXPECT_EQ(news.Page(), infoDetail);
    EXPECT_EQ(news.DetailSubject()->text(), "Скидка 20%");
    EXPECT_TRUE(news.View()->toPlainText().contains("Подробнее"));
    EXPECT_TRUE(port.calls.contains("news text N2"));
    news.show();
    QApplication::processEvents();
    // Refused lists the outside resources the view declined to load: the tracker image only, while
    // the links stay clickable.
    EXPECT_EQ(news.View()->Refused, QStringList{"https://tracker.example/pixel.png"});
    test::SaveShot(&news, "news_detail");

    // The text is fetched once per item.
    news.ShowInformationOnID("N2");
    EXPECT_EQ(port.calls.count("news text N2"), 1);

    QSignalSpy portal(&news, &TFrame_News::PortalLinkClicked);
    // An outside link goes to OpenExternal and never to the portal signal.
    news.LinkClicked("https://example.org/offer");
    EXPECT_EQ(opened, QList<QUrl>{QUrl("https://example.org/offer")});
    // A portal link is queued; the signal fires on a later turn of the event loop, so it is 0
    // right after the call and the test then waits for it.
    news.LinkClicked("velaportal://information:N1");
    EXPECT_EQ(portal.count(), 0);  // handled a moment later, outside the click
    ASSERT_TRUE(portal.wait(5000));
    EXPECT_EQ(portal[0][0].toString(), "information");
    // The signal carries the id lower-cased, while the fetch below still uses "N1" as the list
    // holds it.
    EXPECT_EQ(portal[0][1].toString(), "n1");
    EXPECT_TRUE(port.calls.contains("news text N1"));  // the id as the list holds it
    // Still one URL: the portal link was not handed to the browser.
    EXPECT_EQ(opened.size(), 1);
}

TEST_F(InfoFramesTest, ServicesShowPriceAndValidityAndTheCallButtonFollowsTheCall) {
    const QDateTime begin(QDate(2026, 1, 1), QTime(0, 0)), end(QDate(2026, 12, 31), QTime(0, 0));
    // There are three rows: full data, a name only, and an end date only. They cover a price
    // against "-" and a full interval against "Неограничен" against an end-only "по …".
    port.services = Response("ServicesOnUser",
                             {{{"ServiceName", "Поддержка 24/7"},
                               {"Price", "1500"},
                               {"BeginDate", store::ORMDateTimeToStr(begin)},
                               {"EndDate", store::ORMDateTimeToStr(end)}},
                              {{"ServiceName", "Консультации"}},
                              {{"ServiceName", "Обновления"}, {"EndDate", store::ORMDateTimeToStr(end)}}});
    TFrame_Services services(&port);
    services.Now = [this] { return clock; };
    bool active = false;
    int made = 0, dropped = 0;
    // The hooks stand in for the phone. UpdateStatus re-reads them, so each change of active or
    // available needs an UpdateStatus before the button reflects it.
    services.CallActive = [&] { return active; };
    services.MakeCall = [&] { ++made; };
    services.DropCall = [&] { ++dropped; };
    bool available = false;
    services.CallsAvailable = [&] { return available; };
    services.UpdateStatus();
    EXPECT_FALSE(services.CallButton()->isEnabled()) << "no call while the phone is not registered";
    available = true;
    services.UpdateStatus();
    EXPECT_TRUE(services.CallButton()->isEnabled());
    EXPECT_EQ(services.SalesEmail, Contacts().SalesEmail) << "the about dialog's address";
    QList<QUrl> opened;
    services.OpenExternal = [&](const QUrl& url) { opened << url; };
    services.resize(760, 480);
    services.SetPage(infoList);
    ASSERT_EQ(services.List()->count(), 3);
    EXPECT_EQ(Cell(services.List(), 0, "price"), "1500 руб.");
    EXPECT_EQ(Cell(services.List(), 0, "interval"), "с 01.01.2026 по 31.12.2026");
    EXPECT_EQ(Cell(services.List(), 1, "price"), "-");
    EXPECT_EQ(Cell(services.List(), 1, "interval"), "Неограничен");
    EXPECT_EQ(Cell(services.List(), 2, "interval"), "по 31.12.2026");
    EXPECT_EQ(services.CallButton()->text(), "Позвонить");
    // The button is clicked while no call is active, so it makes a call; after active turns true
    // the same button drops it. The test expects exactly one of each.
    services.CallButton()->click();
    active = true;
    services.UpdateStatus();
    EXPECT_EQ(services.CallButton()->text(), "Завершить");
    EXPECT_EQ(services.CallButton()->objectName(), "vela_Button_CallDrop");
    services.CallButton()->click();
    EXPECT_EQ(made, 1);
    EXPECT_EQ(dropped, 1);
    // linkActivated is emitted by hand on the sales mail label; the frame must turn it into a
    // mailto URL whose subject names the program.
    for (QLabel* label : services.findChildren<QLabel*>())
        if (label->objectName() == "Label_SalesMail") emit label->linkActivated("#");
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].scheme(), "mailto");
    // PrettyDecoded compares the Cyrillic subject as text rather than percent-encoded.
    EXPECT_TRUE(opened[0].toString(QUrl::PrettyDecoded).contains("subject=Вела"));
    services.show();
    QApplication::processEvents();
    test::SaveShot(&services, "services_list");
}

TEST_F(InfoFramesTest, IncidentsAndStatisticsRefreshForcesAReload) {
    // The name is long enough to be cut on one line, and the question has 12 repeated lines, so
    // the box height can be checked against twelve line heights.
    const QString longName = QStringLiteral(
        "Торговый центр «Северное сияние», касса самообслуживания №12 у "
        "главного входа, второй этаж, правое крыло");
    const QString longQuestion =
        QStringLiteral("Касса не печатает чек после смены фискального накопителя.\n").repeated(12);
    port.incidents = Response("IncidentsOnUser", {{{"Date", store::ORMDateTimeToStr(kNow)},
                                                   {"Number", "117"},
                                                   {"State", "В работе"},
                                                   {"Subject", "Не печатает чек"},
                                                   {"AuthorFIO", "Иванов Иван"},
                                                   {"PerformerFIO", "Петрова Анна"},
                                                   {"ServiceName", "Поддержка"},
                                                   {"ObjectName", longName},
                                                   {"Question", longQuestion},
                                                   {"Solution", "Замена ФН"}}});
    // 3725 seconds is 3600 + 120 + 5, so it shows as "01:02:05". "n/a" shows as "00:00:00". The
    // third row's long name is there to be elided.
    port.statistics = Response("StatisticsOnUser", {{{"ObjectName", "Касса 1"},
                                                     {"CallsCount", "4"},
                                                     {"CallsDuration", "3725"},
                                                     {"MessagesCountIn", "7"},
                                                     {"IncidentsCloseCount", "2"}},
                                                    {{"ObjectName", "Склад"}, {"CallsDuration", "n/a"}},
                                                    {{"ObjectName", longName}}});
    TFrame_Statistics statistics(&port);
    statistics.Now = [this] { return clock; };
    statistics.resize(760, 480);
    statistics.SetPage(infoList);
    ASSERT_EQ(statistics.Incidents()->count(), 1);
    // Dates show day-first, from kNow.
    EXPECT_EQ(Cell(statistics.Incidents(), 0, "date"), "10.03.2026");
    EXPECT_EQ(Cell(statistics.Incidents(), 0, "number"), "117");
    statistics.show();
    QApplication::processEvents();
    test::SaveShot(&statistics, "incidents_list");
    // Row 0 of the incidents list is opened.
    statistics.ShowIncidentDetail(0);
    EXPECT_EQ(statistics.Page(), infoDetail);
    EXPECT_EQ(statistics.DetailLabel("Number")->text(), "#117");
    EXPECT_EQ(statistics.DetailLabel("PerformerFIO")->text(), "Исполнитель: Петрова Анна");
    QApplication::processEvents();
    test::SaveShot(&statistics, "incident_detail");
    // The question's box is as tall as its text, the page opens at its start, and the object's name,
    // too long for its line, shows whole in its hint.
    EXPECT_GE(statistics.QuestionBox()->height(), statistics.QuestionBox()->FittingHeight());
    EXPECT_GT(statistics.QuestionBox()->height(), 12 * statistics.QuestionBox()->fontMetrics().height());
    EXPECT_EQ(statistics.DetailScroll()->verticalScrollBar()->value(), 0);
    // velaHint holds the full text only where the label cuts it; the short number has an empty
    // hint.
    EXPECT_EQ(statistics.DetailLabel("ObjectName")->property("velaHint").toString(), "Объект: " + longName);
    EXPECT_TRUE(statistics.DetailLabel("Number")->property("velaHint").toString().isEmpty());
    // Scrolled to the bottom, then left and reopened, the detail page must start at the top again.
    statistics.DetailScroll()->verticalScrollBar()->setValue(
        statistics.DetailScroll()->verticalScrollBar()->maximum());
    statistics.SetPage(infoList);
    statistics.ShowIncidentDetail(0);
    EXPECT_EQ(statistics.DetailScroll()->verticalScrollBar()->value(), 0) << "opened again at its start";
    statistics.SetPage(infoList);

    // Two calls with false load once; only the refresh button forces a second request.
    statistics.ShowStatistics(false);
    statistics.ShowStatistics(false);
    EXPECT_EQ(port.calls.count("statistics"), 1);
    statistics.RefreshButton()->click();
    EXPECT_EQ(port.calls.count("statistics"), 2);
    EXPECT_EQ(Cell(statistics.Statistics(), 0, "callsduration"), "01:02:05");
    EXPECT_EQ(Cell(statistics.Statistics(), 0, "incidentscompleatedcount"), "2");
    EXPECT_EQ(Cell(statistics.Statistics(), 1, "callsduration"), "00:00:00");
    QApplication::processEvents();
    // A name too long for its column ends in "…" and shows whole in its hint; a short one has none.
    auto* cut = qobject_cast<TElidedLabel*>(
        statistics.Statistics()->itemWidget(statistics.Statistics()->item(2))->findChild<QLabel*>("name"));
    ASSERT_NE(cut, nullptr);
    EXPECT_TRUE(cut->Elided());
    EXPECT_EQ(cut->property("velaHint").toString(), longName);
    auto* whole = qobject_cast<TElidedLabel*>(
        statistics.Statistics()->itemWidget(statistics.Statistics()->item(0))->findChild<QLabel*>("name"));
    ASSERT_NE(whole, nullptr);
    EXPECT_TRUE(whole->property("velaHint").toString().isEmpty());
    test::SaveShot(&statistics, "statistics_list");
    // None of the page switches above asked for incidents again.
    EXPECT_EQ(port.calls.count("incidents"), 1);

    // Each column stands under its head and shows its whole text, the heads' two lines included.
    auto* heads = statistics.findChild<QWidget*>("vela_list_heads", Qt::FindChildrenRecursively);
    QList<QLabel*> headLabels;
    for (QWidget* row : statistics.findChildren<QWidget*>("vela_list_heads"))
        if (row->isVisible()) headLabels = row->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    ASSERT_NE(heads, nullptr);
    ASSERT_EQ(headLabels.size(), 8);
    QWidget* firstRow = statistics.Statistics()->itemWidget(statistics.Statistics()->item(0));
    const char* cells[] = {"name",
                           "callsduration",
                           "callscount",
                           "messagesincount",
                           "messagesoutcount",
                           "remotecount",
                           "incidentscreatecount",
                           "incidentscompleatedcount"};
    // Each of the 8 cells must start within 2 pixels of its head's left edge and be wide enough
    // for its text. Each line of a two-line head must fit the head's width.
    for (int column = 0; column < 8; ++column) {
        auto* cell = firstRow->findChild<QLabel*>(cells[column]);
        ASSERT_NE(cell, nullptr);
        const int headX = headLabels[column]->mapToGlobal(QPoint()).x();
        EXPECT_NEAR(cell->mapToGlobal(QPoint()).x(), headX, 2) << cells[column];
        EXPECT_GE(cell->width(), cell->fontMetrics().horizontalAdvance(cell->text())) << cells[column];
        for (const QString& line : headLabels[column]->text().split('\n'))
            EXPECT_GE(headLabels[column]->width(), headLabels[column]->fontMetrics().horizontalAdvance(line))
                << line.toStdString();
    }
}

// A deployment's contacts come from the settings file; a key left out keeps the built-in value.
TEST(Contacts, SettingsFileOverridesEachGivenKey) {
    QTemporaryDir dir;
    // The file gives a lower-case salesemail key, a SetupUrl key, and an empty SupportPhone. An
    // empty value keeps the built-in one, as does SalesWeb, which is left out.
    const QString ini = dir.filePath("Vela_Client.ini");
    QFile file(ini);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        "[ConnectSettings]\nServer=localhost\n[contacts]\nsalesemail=sales@example.org\n"
        "SetupUrl=https://example.org/Vela_Setup\nSupportPhone=\n");
    file.close();
    // A file that does not exist yields the built-in contacts, which serve as the reference
    // values.
    const TContacts builtIn = ReadContacts(dir.filePath("missing.ini"));
    const TContacts read = ReadContacts(ini);
    EXPECT_EQ(read.SalesEmail, "sales@example.org");
    EXPECT_EQ(read.SetupUrl, "https://example.org/Vela_Setup");
    EXPECT_EQ(read.SupportPhone, builtIn.SupportPhone);
    EXPECT_EQ(read.SalesWeb, builtIn.SalesWeb);
    EXPECT_FALSE(builtIn.SalesEmail.isEmpty());
}

TEST_F(InfoFramesTest, VisitorsSeeTheDeniedPage) {
    // The visitor is not signed in, so asking for the list leaves the frame on infoDenied and
    // sends no news request.
    port.signedIn = false;
    TFrame_News news(&port);
    news.SetPage(infoDenied);
    news.SetPage(infoList);
    EXPECT_EQ(news.Page(), infoDenied);
    EXPECT_FALSE(port.calls.contains("news"));
}

}  // namespace
}  // namespace vela::ui
