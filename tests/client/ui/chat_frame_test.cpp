// The chat page on the off-screen platform: every message kind and how it is drawn, the history
// periods, the operator's view, sending with Enter, quoting, the single transfer rule.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include "FakePagesPort.h"
#include "PageShots.h"
#include "client/store/orm_Values.h"
#include "client/ui/ChatFrame.h"

namespace vela::ui {
namespace {

using test::FakePagesPort;
using test::Fields;
using test::Response;

// Formats a time as the store writes it, so that history rows parse the way the frame expects.
QString Date(const QDateTime& at) {
    return vela::store::ORMDateTimeToStr(at);
}

// Files live in a temporary directory the port reports. The clock is fixed at 10 March 2026 15:00,
// so times from that day show the time only and older ones also show the date.
class ChatFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        port.filesDir = files.path();
        frame = std::make_unique<TFrame_Jabber>(&port);
        frame->resize(760, 480);
        frame->Now = [] { return QDateTime(QDate(2026, 3, 10), QTime(15, 0)); };
        // Notices are collected with an E: or I: prefix, so a test could tell errors from
        // information.
        frame->ShowNotice = [this](bool error, const QString& text) {
            notices << (error ? "E:" : "I:") + text;
        };
        frame->SetPage(JabberHistory);
        frame->show();
    }
    QTemporaryDir files;
    FakePagesPort port;
    std::unique_ptr<TFrame_Jabber> frame;
    QStringList notices;
};

TEST_F(ChatFrameTest, HistoryDrawsEachKindWithItsTemplate) {
    const QDateTime today(QDate(2026, 3, 10), QTime(9, 15));
    const QDateTime before(QDate(2026, 3, 8), QTime(18, 40));
    // have.txt exists and missing.pdf does not, so the two file rows must be drawn differently.
    QFile present(files.filePath("have.txt"));
    ASSERT_TRUE(present.open(QIODevice::WriteOnly));
    present.write("x");
    present.close();
    // Eight rows, one of each kind: types 1, none, 0, 3, 4 twice and 6 twice. The second type 6
    // row has no "|" in its text.
    port.history = Response(
        "HistoryOnDays",
        {
            {{"AuthorID", "OP-1"},
             {"MessageType", "1"},
             {"Date", Date(today)},
             {"AuthorFIO", "Петрова Анна"},
             {"Text", "Здравствуйте! Чем помочь?"}},
            {{"AuthorID", "U-1"}, {"Date", Date(before)}, {"AuthorFIO", "Иванов Иван"}, {"Text", "Без типа"}},
            {{"AuthorID", "OP-1"}, {"MessageType", "0"}, {"Date", Date(today)}, {"Text", "Звонок 00:01:10"}},
            {{"AuthorID", "OP-1"}, {"MessageType", "3"}, {"Date", Date(today)}, {"Text", "Служебное"}},
            {{"AuthorID", "OP-1"}, {"MessageType", "4"}, {"Date", Date(today)}, {"Text", "missing.pdf"}},
            {{"AuthorID", "OP-1"}, {"MessageType", "4"}, {"Date", Date(today)}, {"Text", "have.txt"}},
            {{"AuthorID", "OP-1"},
             {"MessageType", "6"},
             {"Date", Date(today)},
             {"Text", "D1|Консультант подключен"}},
            {{"AuthorID", "OP-1"},
             {"MessageType", "6"},
             {"Date", Date(today)},
             {"AuthorFIO", "Петрова Анна"},
             {"Text", "D2"}},
        });
    // Showing a period asks the port for exactly that number of days, once.
    frame->ShowHistory(30);
    EXPECT_EQ(port.calls, QStringList{"history 30"});
    const auto items = frame->Items();
    ASSERT_EQ(items.size(), 8);
    // For each row: its look, its preset height, the name shown and the time shown. Typed and
    // untyped rows are text notes 22 px high, file rows are 22 px, and the other kinds are 19 px.
    struct Row {
        const char* style;
        int height;
        const char* contact;
        const char* time;
    } rows[] = {
        {"vela_item_history_memo", 22, "Петрова Анна", "09:15"},
        {"vela_item_history_memo", 22, "Я", "08 мар. 18:40"},
        // No name: the client names the consultant it knows by that id.
        {"vela_item_history_busy", 19, "Петрова Анна", "09:15"},
        {"vela_item_servicemessage", 19, "Петрова Анна", "09:15"},
        {"vela_item_history_file", 22, "Петрова Анна", "09:15"},
        {"vela_item_history_file", 22, "Петрова Анна", "09:15"},
        {"vela_item_operconnect", 19, "Петрова Анна", "09:15"},
        {"vela_item_operconnect", 19, "", "09:15"},
    };
    for (int i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i]->Style(), rows[i].style) << i;
        EXPECT_EQ(items[i]->PresetHeight(), rows[i].height) << i;
        EXPECT_EQ(items[i]->ContactLabel()->text().toStdString(), rows[i].contact) << i;
        EXPECT_EQ(items[i]->TimeLabel()->text(), rows[i].time) << i;
    }
    // Rows of the other party are incoming, the own row is not. Their name colours differ, as the
    // style checks below show.
    EXPECT_TRUE(items[0]->Incoming);
    EXPECT_FALSE(items[1]->Incoming);
    EXPECT_NE(items[0]->Memo(), nullptr);
    EXPECT_TRUE(items[0]->Memo()->isReadOnly());
    EXPECT_EQ(items[0]->Text(), "Здравствуйте! Чем помочь?");
    EXPECT_TRUE(items[0]->ContactLabel()->styleSheet().contains("#FB9127", Qt::CaseInsensitive));
    EXPECT_TRUE(items[1]->ContactLabel()->styleSheet().contains("#A6A6A6", Qt::CaseInsensitive));
    // A missing file offers "Получить" with no folder button; a file that exists offers "Открыть"
    // and a folder button.
    EXPECT_EQ(items[4]->FileButton()->text(), "Получить");
    EXPECT_FALSE(items[4]->FolderButton()->isVisibleTo(items[4]));
    EXPECT_EQ(items[5]->FileButton()->text(), "Открыть");
    EXPECT_TRUE(items[5]->FolderButton()->isVisibleTo(items[5]));
    // Type 6 text is split at "|": the part before goes to the text_operD property and the rest is
    // shown. Without "|", the whole text goes to text_operD and the author's name is shown.
    EXPECT_EQ(items[6]->Text(), "Консультант подключен");
    EXPECT_EQ(items[6]->property("text_operD").toString(), "D1");
    EXPECT_EQ(items[7]->Text(), "Петрова Анна");
    EXPECT_EQ(items[7]->property("text_operD").toString(), "D2");

    // The clicked period reads as plain text, the others as links.
    for (QLabel* label : frame->PeriodLabels()) {
        // Only the period shown has the gray plain-text look; every other period is a blue link.
        const bool clicked = label->property("days").toInt() == 30;
        EXPECT_EQ(label->objectName(), clicked ? "vela_label_gray_small" : "vela_label_blue_small");
        EXPECT_EQ(label->text().contains("<a"), !clicked);
    }
    QApplication::processEvents();
    test::SaveShot(frame.get(), "chat_history");
}

// The consultant's assignment reads as a sentence: the notice, then the consultant it announces
// (or, from anyone else, the name it came under).
TEST_F(ChatFrameTest, AssignmentNoticeShowsItsTextAndTheConsultant) {
    // One notice comes from the consultant's address with a resource part, the other from an
    // address that is no consultant's.
    struct Case {
        const char* from;
        const char* name;
        const char* shown;
    } cases[] = {{"petrova@localhost/vela", "Вела", "Петрова Анна"}, {"desk@localhost", "Вела", "Вела"}};
    for (const Case& c : cases) {
        // The notice goes into the code label. The text label shows the known consultant for
        // petrova, or the name the message came under for anyone else.
        frame->AddMsgToForm(true, hmtConnectedMsg, c.from, QDateTime(), "Вас обслуживает консультант", "",
                            c.name, "");
        TListBoxItemCall* item = frame->Items().last();
        EXPECT_TRUE(item->CodeLabel()->isVisibleTo(item)) << c.from;
        EXPECT_EQ(item->CodeLabel()->text(), "Вас обслуживает консультант") << c.from;
        EXPECT_EQ(item->TextLabel()->text(), c.shown) << c.from;
        // The notice must have room to show, not collapse to a sliver.
        EXPECT_GT(item->CodeLabel()->sizeHint().width(), 100) << c.from;
    }
    // The consultant's own copy, sent to his customer (his announced party), names the consultant.
    frame->AddMsgToForm(false, hmtConnectedMsg, "petrova@localhost", QDateTime(),
                        "Вас обслуживает консультант", "", "Вела", "");
    EXPECT_EQ(frame->Items().last()->TextLabel()->text(), "Иванов Иван");
    // Other kinds carry no notice.
    frame->AddMsgToForm(true, hmtMsg, "petrova@localhost", QDateTime(), "Добрый день", "", "", "");
    EXPECT_FALSE(frame->Items().last()->CodeLabel()->isVisibleTo(frame->Items().last()));
    QApplication::processEvents();
    test::SaveShot(frame.get(), "chat_assignment_notice");
}

// A live message is headed by its sender's name, as stored and waiting ones are: a sender no row has
// named yet is asked of the service once. The desk's notices, signed "Вела", name nobody.
TEST_F(ChatFrameTest, LiveMessagesAreHeadedByTheSendersNameAskedOnce) {
    // No consultant is announced, so names can only come from the port's lookup by login.
    port.op = {};  // no consultant announced yet
    port.namesByLogin = {{"petrova", "Петрова Анна Сергеевна"}};
    // A service notice signed "Вела" names nobody, so it triggers no lookup.
    frame->AddMsgToForm(true, hmtServiceMsg, "petrova@localhost", QDateTime(), "Все консультанты заняты", "",
                        "Вела", "petrova@localhost");
    // Two addresses that differ in resource and letter case map to the same login, so only one
    // lookup happens for them.
    for (const char* from : {"petrova@localhost/vela", "Petrova@localhost"})
        frame->AddMsgToForm(true, hmtMsg, from, QDateTime(), "Добрый день", "", "", from);
    frame->AddMsgToForm(true, hmtMsg, "kuznetsov@localhost", QDateTime(), "Здравствуйте", "", "",
                        "kuznetsov@localhost");
    // kuznetsov cannot be named, yet is asked only once; the second message keeps the first one's
    // heading.
    frame->AddMsgToForm(true, hmtMsg, "kuznetsov@localhost", QDateTime(), "Алло", "", "",
                        "kuznetsov@localhost");
    const auto items = frame->Items();
    ASSERT_EQ(items.size(), 5);
    EXPECT_EQ(items[1]->Contact(), "Петрова Анна Сергеевна");
    EXPECT_EQ(items[2]->Contact(), "Петрова Анна Сергеевна");
    EXPECT_EQ(items[4]->Contact(), items[3]->Contact());  // a login the service cannot name stays as it was
    EXPECT_EQ(port.calls, (QStringList{"name of petrova", "name of kuznetsov"}));
    // Nobody to ask for a visitor.
    port.signedIn = false;
    port.calls.clear();
    frame->AddMsgToForm(true, hmtMsg, "sidorov@localhost", QDateTime(), "Текст", "", "", "sidorov@localhost");
    EXPECT_TRUE(port.calls.isEmpty());
}

// Each period label's link asks for its own days: 1, 7, 30, 90 and 365, in label order.
TEST_F(ChatFrameTest, EachPeriodAsksForItsDays) {
    port.history = Response("HistoryOnDays", {});
    QStringList expected;
    for (QLabel* label : frame->PeriodLabels()) {
        emit label->linkActivated("#");
        expected << QStringLiteral("history %1").arg(label->property("days").toInt());
    }
    EXPECT_EQ(expected, (QStringList{"history 1", "history 7", "history 30", "history 90", "history 365"}));
    EXPECT_EQ(port.calls, expected);
    port.calls.clear();
    // For a customer, ViewMessages acts as the seven-day period.
    frame->ViewMessages();  // a customer: a click on "Неделю назад"
    EXPECT_EQ(port.calls, QStringList{"history 7"});
}

// The operator's list carries the conversation of the customer being served besides the waiting
// messages: its rows about calls and remote control read in the operator's words, as in her history.
TEST_F(ChatFrameTest, OperatorListWordsTheServedConversationAsTheHistoryDoes) {
    // In operator mode the list is built from waiting messages. Call and remote-control rows are
    // reworded for the operator and kept as outgoing; a customer's typed text stays as written.
    port.operatorMode = true;
    port.names = {{"C-9", "Сидоров Пётр Петрович"}};
    const auto row = [](const char* from, const char* id, const char* type, const char* text) {
        return Fields{{"MsgFrom", from},
                      {"MsgFromID", id},
                      {"MsgDate", Date(QDateTime::currentDateTime())},
                      {"MessageType", type},
                      {"MsgText", text}};
    };
    port.history =
        Response("TmpMessages", {
                                    row("sidorov@localhost", "C-9", "1", "Звонит консультант"),
                                    row("ivanov", "U-1", "0", "Звонит консультант"),
                                    row("ivanov", "U-1", "2", "Консультант подключился к Вашему компьютеру"),
                                });
    frame->ViewMessages();
    const auto items = frame->Items();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0]->Text(), "Звонит консультант");  // what a customer typed stays as typed
    EXPECT_EQ(items[1]->Text(), "Звонок клиенту");
    EXPECT_EQ(items[2]->Text(), "Вы подключились к компьютеру клиента");
    EXPECT_FALSE(items[2]->Incoming);
}

// Waiting messages name their senders by login alone: the ones the client does not know are named by
// the service, asked once for all of them; one it cannot name is "Клиент", never a login.
TEST_F(ChatFrameTest, OperatorSeesHisCustomersMessagesByNameAndHisMenu) {
    // Waiting rows come with logins that may lack the domain; the same id can appear under both
    // forms.
    port.operatorMode = true;
    port.names = {{"C-9", "Сидоров Пётр Петрович"}};
    const auto waiting = [](const char* login, const char* id, const char* text) {
        return Fields{{"MsgFrom", login},
                      {"MsgFromID", id},
                      {"MsgDate", Date(QDateTime::currentDateTime())},
                      {"MsgText", text}};
    };
    port.history = Response("TmpMessages", {
                                               waiting("sidorov@localhost", "C-9", "Помогите"),
                                               waiting("ivanov", "U-1", "Слушаю"),
                                               waiting("sidorov", "C-9", "Касса не печатает"),
                                               waiting("kuznetsov@localhost", "C-7", "Добрый день"),
                                               waiting("petrova@localhost", "OP-1", "Перезвоню"),
                                               waiting("kuznetsov", "C-7",
                                                       "[cmd=remotecontroluserready]Удаленный доступ. "
                                                       "Ожидание подключения консультанта"),
                                           });
    frame->ViewMessages();
    // The port gets one list request, then a single name request for the unknown ids C-9 and C-7,
    // in order of first appearance.
    EXPECT_EQ(port.calls, (QStringList{"operator messages", "names C-9,C-7"}));
    const auto items = frame->Items();
    ASSERT_EQ(items.size(), 6);
    EXPECT_TRUE(items[0]->Incoming);
    EXPECT_EQ(items[0]->AuthorID, "C-9");
    // A waiting command shows its text, never the command list.
    EXPECT_EQ(items[5]->Text(), "Удаленный доступ. Ожидание подключения консультанта");
    EXPECT_FALSE(items[1]->Incoming);
    // C-7, which the service does not name, reads "Клиент". Operator OP-1 is named from what the
    // client already knows, and U-1 is "Я".
    const char* const shown[] = {"Сидоров Пётр Петрович", "Я", "Сидоров Пётр Петрович", "Клиент",
                                 "Петрова Анна"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(items[i]->Contact(), QString::fromUtf8(shown[i])) << i;
    // No period is marked as chosen in this list.
    for (QLabel* label : frame->PeriodLabels())
        EXPECT_EQ(label->objectName(), "vela_label_blue_small");
    QMenu operatorMenu;
    // The operator menu is adopted only in operator mode; otherwise the frame drops it and has no
    // context menu.
    frame->PrepareOperatorData(&operatorMenu);
    EXPECT_EQ(frame->ContextMenu(), &operatorMenu);
    port.operatorMode = false;
    frame->PrepareOperatorData(&operatorMenu);
    EXPECT_EQ(frame->ContextMenu(), nullptr);
}

// Shift+Return adds a line break, and Return sends.
TEST_F(ChatFrameTest, EnterSendsShiftEnterBreaksTheLineBlankSendsNothing) {
    frame->Memo()->setFocus();
    QTest::keyClicks(frame->Memo(), "  Good day");
    QTest::keyClick(frame->Memo(), Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(frame->Memo(), "a question  ");
    EXPECT_EQ(frame->Memo()->toPlainText(), "  Good day\na question  ");
    EXPECT_TRUE(port.sent.empty());
    QTest::keyClick(frame->Memo(), Qt::Key_Return);
    ASSERT_EQ(port.sent.size(), 1u);
    EXPECT_EQ(port.sent[0].first, "petrova@localhost");
    // The text is sent trimmed at both ends, with the inner line break kept, to petrova@localhost.
    // The input is then cleared.
    EXPECT_EQ(port.sent[0].second, "Good day\na question");
    EXPECT_TRUE(frame->Memo()->toPlainText().isEmpty());

    // Blanks and a line break alone send nothing, but the input is still cleared.
    QTest::keyClicks(frame->Memo(), "   ");
    QTest::keyClick(frame->Memo(), Qt::Key_Return, Qt::ShiftModifier);
    frame->SendButton()->click();
    EXPECT_EQ(port.sent.size(), 1u);
    EXPECT_TRUE(frame->Memo()->toPlainText().isEmpty());
}

// The message is added with an empty name. The heading still reads "Петрова Анна", known from the
// sender's id.
TEST_F(ChatFrameTest, QuoteAppendsTheSelectionInQuotesAndCopyTakesIt) {
    frame->AddMsgToForm(true, hmtMsg, "petrova@localhost", QDateTime(), "Перезагрузите компьютер, пожалуйста",
                        "OP-1", "", "petrova@localhost");
    EXPECT_EQ(frame->Items()[0]->ContactLabel()->text(), "Петрова Анна");
    frame->List()->setCurrentRow(0);
    QTextEdit* memo = frame->Items()[0]->Memo();
    QTextCursor cursor = memo->textCursor();
    cursor.setPosition(0);
    // Selects the first 13 characters, the word "Перезагрузите".
    cursor.setPosition(13, QTextCursor::KeepAnchor);
    memo->setTextCursor(cursor);
    frame->Memo()->setPlainText("Ответ:");
    const auto actions = frame->ContextMenu()->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), "Выделить все");
    EXPECT_EQ(actions[1]->text(), "Копировать");
    EXPECT_EQ(actions[2]->text(), "Цитировать");
    // Quote appends the selection in double quotes and a line break, directly after the draft,
    // with no space.
    actions[2]->trigger();
    EXPECT_EQ(frame->Memo()->toPlainText(), "Ответ:\"Перезагрузите\"\n");
    actions[1]->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), "Перезагрузите");
    // Select all covers the message's whole text.
    actions[0]->trigger();
    EXPECT_EQ(frame->GetSelectedText(), "Перезагрузите компьютер, пожалуйста");
}

// A frame built for a visitor stays on the denied page, whatever page is asked for.
TEST_F(ChatFrameTest, DeniedForVisitorsAndNothingSentOfAMissingFile) {
    FakePagesPort visitor;
    visitor.signedIn = false;
    TFrame_Jabber denied(&visitor);
    denied.resize(760, 480);
    EXPECT_EQ(denied.Page(), JabberDenied);
    denied.SetPage(JabberHistory);
    EXPECT_EQ(denied.Page(), JabberDenied);
    QAction login("login");
    QSignalSpy triggered(&login, &QAction::triggered);
    // The denied page's link triggers the bound login action once.
    denied.BindActions(&login, nullptr);
    denied.show();  // the pages are built on the first show
    QApplication::processEvents();
    ASSERT_NE(denied.currentWidget(), nullptr);
    EXPECT_EQ(denied.currentWidget()->objectName(), "Page0_Denied");
    for (QLabel* label : denied.findChildren<QLabel*>())
        if (label->accessibleName() == "авторизуйтесь") emit label->linkActivated("#");
    EXPECT_EQ(triggered.count(), 1);
    test::SaveShot(&denied, "chat_denied");

    // A missing file adds no row and starts no transfer.
    frame->SendFileOnFtp(files.filePath("no-such-file.bin"));
    EXPECT_TRUE(frame->Items().isEmpty());
    EXPECT_FALSE(frame->FileProcess());
}

// The preview window has a fixed title, a fixed 790×640 size and a send button.
TEST_F(ChatFrameTest, ScreenshotPreviewHasItsTitleAndSize) {
    QPixmap shot(1600, 900);
    shot.fill(Qt::darkCyan);
    TfmScreenShot preview(shot);
    EXPECT_EQ(preview.windowTitle(), "Предварительный просмотр снимка экрана");
    EXPECT_EQ(preview.size(), QSize(790, 640));
    EXPECT_EQ(preview.SendButton()->text(), "Отправить");
    preview.show();
    QApplication::processEvents();
    // The whole screen is seen at once, scaled down to the box with its proportions.
    const QSize room = preview.Scroll()->viewport()->size();
    const QSize shown = preview.Image()->pixmap().size();
    EXPECT_TRUE(shown.width() <= room.width() && shown.height() <= room.height())
        << shown.width() << "x" << shown.height() << " in " << room.width() << "x" << room.height();
    EXPECT_TRUE(shown.width() == room.width() || shown.height() == room.height())
        << "fills the box: " << shown.width() << "x" << shown.height() << " in " << room.width() << "x"
        << room.height();
    EXPECT_NEAR(double(shown.width()) / shown.height(), 1600.0 / 900.0, 0.02);
    EXPECT_FALSE(preview.Scroll()->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(preview.Scroll()->verticalScrollBar()->isVisible());
    test::SaveShot(&preview, "screenshot_preview");

    // A small region stays at its own size.
    QPixmap small(200, 100);
    small.fill(Qt::darkCyan);
    TfmScreenShot region(small);
    region.show();
    QApplication::processEvents();
    EXPECT_EQ(region.Image()->pixmap().size(), QSize(200, 100));
}

// The name column widens to the longest name that fits. Every row shares one column width.
TEST_F(ChatFrameTest, LongNamesWidenTheNameColumnAndTooLongOnesAreElidedWithTheirTooltip) {
    const QDateTime at(QDate(2026, 3, 10), QTime(9, 15));
    const QString fits = "Петрова Анна Сергеевна";
    const QString tooLong = "Константинопольская-Преображенская Александра Владимировна";
    port.history = Response("HistoryOnDays", {
                                                 {{"AuthorID", "OP-1"},
                                                  {"MessageType", "1"},
                                                  {"Date", Date(at)},
                                                  {"AuthorFIO", fits},
                                                  {"Text", "Добрый день!"}},
                                                 {{"AuthorID", "U-1"},
                                                  {"MessageType", "1"},
                                                  {"Date", Date(at)},
                                                  {"AuthorFIO", "Иванов Иван"},
                                                  {"Text", "Здравствуйте"}},
                                             });
    frame->ShowHistory(7);
    QApplication::processEvents();
    const QList<TListBoxItemCall*> items = frame->Items();
    ASSERT_EQ(items.size(), 2);
    QLabel* name = items[0]->ContactLabel();
    EXPECT_EQ(name->text(), fits);  // shown whole: the column grew to it
    EXPECT_TRUE(name->toolTip().isEmpty());
    EXPECT_GE(name->width(), name->fontMetrics().horizontalAdvance(fits));
    EXPECT_EQ(items[1]->ContactLabel()->width(), name->width());  // one column for every row
    test::SaveShot(frame.get(), "chat_long_names");

    port.history = Response("HistoryOnDays", {{{"AuthorID", "OP-1"},
                                               {"MessageType", "1"},
                                               {"Date", Date(at)},
                                               {"AuthorFIO", tooLong},
                                               {"Text", "Добрый день!"}}});
    frame->ShowHistory(7);
    QApplication::processEvents();
    ASSERT_EQ(frame->Items().size(), 1);
    name = frame->Items()[0]->ContactLabel();
    // A name that does not fit ends with an ellipsis, while its tooltip and accessible name keep
    // it in full.
    EXPECT_TRUE(name->text().endsWith(QChar(0x2026))) << name->text().toStdString();
    EXPECT_EQ(name->toolTip(), tooLong);
    EXPECT_EQ(name->accessibleName(), tooLong);
    // The column is capped at 3/10 of the list's viewport width, plus 1 px for rounding.
    EXPECT_LE(name->width(), frame->List()->viewport()->width() * 3 / 10 + 1);
    // A wider window gives the name more room.
    const int narrow = name->width();
    // Widening the window to 1400 raises the cap, so the elided name gets wider.
    frame->resize(1400, 480);
    QApplication::processEvents();
    EXPECT_GT(name->width(), narrow);
}

// A long file name is elided in the middle, so its tail with the date and extension stays visible.
TEST_F(ChatFrameTest, ALongFileNameIsShortenedInTheMiddleKeepingItsType) {
    const QString name = "4334E2F7F1674FF4AFF9193F267CD4F6_ScreenShot_2026-12-13_08-04-06.jpg";
    port.history = Response("HistoryOnDays", {{{"AuthorID", "OP-1"},
                                               {"MessageType", "4"},
                                               {"Date", Date(QDateTime(QDate(2026, 3, 10), QTime(9, 0)))},
                                               {"Text", name}},
                                              {{"AuthorID", "OP-1"},
                                               {"MessageType", "4"},
                                               {"Date", Date(QDateTime(QDate(2026, 3, 10), QTime(9, 1)))},
                                               {"Text", "act.pdf"}}});
    frame->resize(600, 400);
    frame->ShowHistory(7);
    TListBoxItemCall* item = frame->Items()[0];
    QLabel* label = item->TextLabel();
    // Shortened once the list has laid the row out at its width.
    QTRY_VERIFY_WITH_TIMEOUT(label->text().endsWith("08-04-06.jpg") && label->text().contains(QChar(0x2026)),
                             10000);
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width());
    // Only the label is shortened. The tooltip, Text and FileName keep the full name for opening
    // and saving.
    EXPECT_EQ(label->toolTip(), name);
    EXPECT_EQ(item->Text(), name);
    EXPECT_EQ(item->FileName(), name);
    // A name that fits is shown whole, with no tooltip.
    EXPECT_EQ(frame->Items()[1]->TextLabel()->text(), "act.pdf");  // a short one stays whole
    EXPECT_TRUE(frame->Items()[1]->TextLabel()->toolTip().isEmpty());
    test::SaveShot(frame.get(), "chat_long_file_name");
}

// Drags a rectangle on the region overlay the way a mouse does: press, a few moves, release.
void Drag(QWidget* overlay, QPoint from, QPoint to) {
    QTest::mousePress(overlay, Qt::LeftButton, {}, from);
    for (int step = 1; step <= 4; ++step)
        QTest::mouseMove(overlay, from + (to - from) * step / 4);
    QTest::mouseRelease(overlay, Qt::LeftButton, {}, to);
}

// Four coloured quarters meet at (400,300), so a 100×100 cut centred there shows one colour in
// each corner.
TEST_F(ChatFrameTest, RegionScreenshotCutsTheDraggedRectangleIntoThePreview) {
    // The frozen picture: four coloured quarters, so the cut can be checked pixel by pixel.
    QPixmap shot(800, 600);
    {
        QPainter painter(&shot);
        painter.fillRect(0, 0, 400, 300, Qt::red);
        painter.fillRect(400, 0, 400, 300, Qt::green);
        painter.fillRect(0, 300, 400, 300, Qt::blue);
        painter.fillRect(400, 300, 400, 300, Qt::yellow);
    }
    TScreenRegionPicker picker(shot, QRect(0, 0, 800, 600));
    picker.setAttribute(Qt::WA_DeleteOnClose, false);
    QSignalSpy chosen(&picker, &TScreenRegionPicker::RegionChosen);
    picker.show();
    QApplication::processEvents();
    // A 2×1 drag is too small and chooses nothing.
    Drag(&picker, {350, 250}, {352, 251});  // a stray click chooses nothing
    EXPECT_EQ(chosen.count(), 0);
    QTest::mousePress(&picker, Qt::LeftButton, {}, {200, 150});  // as the user sees it mid-drag
    QTest::mouseMove(&picker, {520, 420});
    test::SaveShot(&picker, "screenshot_region_picker");
    // Releasing with the right button ends this press without choosing, so the count stays 0 until
    // the next left drag.
    QTest::mouseRelease(&picker, Qt::RightButton, {}, {520, 420});
    // A drag up and to the left is normalised to the rectangle (350,250) to (450,350), 100×100.
    Drag(&picker, {450, 350}, {350, 250});  // dragged up and left: the same rectangle
    ASSERT_EQ(chosen.count(), 1);
    const QImage part = chosen.at(0).at(0).value<QPixmap>().toImage();
    EXPECT_EQ(part.size(), QSize(100, 100));
    EXPECT_EQ(part.pixelColor(10, 10), QColor(Qt::red));
    EXPECT_EQ(part.pixelColor(90, 10), QColor(Qt::green));
    EXPECT_EQ(part.pixelColor(10, 90), QColor(Qt::blue));
    EXPECT_EQ(part.pixelColor(90, 90), QColor(Qt::yellow));

    // A grab in device pixels (a screen scaled 2:1) is cut in its own pixels.
    QPixmap scaled(1600, 1200);
    scaled.fill(Qt::gray);
    // A 1600×1200 grab over an 800×600 area means 2 device pixels per logical pixel, so a 100×50
    // cut becomes 200×100.
    TScreenRegionPicker hiDpi(scaled, QRect(0, 0, 800, 600));
    EXPECT_EQ(hiDpi.Cut(QRect(10, 20, 100, 50)).size(), QSize(200, 100));
}

TEST_F(ChatFrameTest, RegionButtonFreezesTheScreenAndEscOrTheDragDecides) {
    EXPECT_EQ(frame->RegionShotButton()->accessibleName(), "Выделить область экрана и отправить её снимок");
    // The button freezes the screen under a picker overlay, and the frame stays visible beneath
    // it.
    QTest::mouseClick(frame->RegionShotButton(), Qt::LeftButton);
    QPointer<TScreenRegionPicker> picker = frame->RegionPicker();
    ASSERT_FALSE(picker.isNull());
    EXPECT_TRUE(picker->isVisible());
    EXPECT_TRUE(frame->isVisible());  // the window is back under the overlay
    // Esc closes and deletes the picker, which the guarded pointer sees as null. No preview opens.
    QTest::keyClick(picker, Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(picker.isNull(), 10000);
    EXPECT_EQ(frame->Preview(), nullptr);

    QTest::mouseClick(frame->RegionShotButton(), Qt::LeftButton);
    picker = frame->RegionPicker();
    ASSERT_FALSE(picker.isNull());
    // A 240×180 drag from (100,80) to (340,260) opens a preview of exactly that size.
    Drag(picker, {100, 80}, {340, 260});
    QTRY_VERIFY_WITH_TIMEOUT(picker.isNull(), 10000);
    TfmScreenShot* preview = frame->Preview();
    ASSERT_NE(preview, nullptr);
    auto* image = qobject_cast<QLabel*>(preview->Scroll()->widget());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->pixmap().size(), QSize(240, 180));
    // While a preview is open, the button opens no new picker.
    QTest::mouseClick(frame->RegionShotButton(), Qt::LeftButton);  // one preview at a time
    EXPECT_EQ(frame->RegionPicker(), nullptr);
    preview->reject();
}

}  // namespace
}  // namespace vela::ui
