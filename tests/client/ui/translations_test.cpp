// The interface's language: the source texts for Russian and the C locale, the English translation
// for every other language, and a translation file with every text translated.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include "FakePagesPort.h"
#include "PageShots.h"
#include "client/ui/ChatFrame.h"
#include "client/ui/CoreMessageTexts.h"
#include "client/ui/DiagnosticsWindow.h"
#include "client/ui/HistoryTexts.h"
#include "client/ui/InfoFrames.h"
#include "client/ui/PagesText.h"
#include "client/ui/Translations.h"
#include "client/ui/UpdateWindow.h"
#include "client/ui/WindowHost.h"
#include "support/PeerProcess.h"

namespace vela::ui {
namespace {

// Each row pairs a locale with the translation file that TranslationFor should name for it. An
// empty name means the Russian source texts stay. Only the Russian language, in any country, and
// the C locale keep them: ru_UA gives "", but uk_UA and kk_KZ give "vela_en", like de_DE.
TEST(Translations, RussianAndTheCLocaleKeepTheTextsOtherLanguagesGetEnglish) {
    struct Row {
        const char* locale;
        const char* file;
    } rows[] = {{"ru_RU", ""},        {"ru_UA", ""},        {"C", ""},
                {"en_US", "vela_en"}, {"en_GB", "vela_en"}, {"de_DE", "vela_en"},
                {"uk_UA", "vela_en"}, {"kk_KZ", "vela_en"}};
    // Streaming the locale into the failure message names the row that failed, since the loop
    // reports them all alike.
    for (const Row& row : rows)
        EXPECT_EQ(TranslationFor(QLocale(QString::fromLatin1(row.locale))), QString::fromLatin1(row.file))
            << row.locale;
}

TEST(Translations, TheWindowsSpeakTheInstalledLanguage) {
    test::FakePagesPort port;
    // The translation is installed before any widget is built. The chat built at the end under
    // Russian shows "Отправить", so a widget's texts follow the language that is installed when it
    // is constructed.
    ASSERT_TRUE(InstallTranslation(*qApp, QLocale(QStringLiteral("en_US"))));
    {
        TFrame_Jabber chat(&port);
        EXPECT_EQ(chat.SendButton()->text(), "Send");
        // The session's own rows and names in the history; a user's message stays as he wrote it.
        port.history = test::Response(
            "HistoryOnDays", {{{"AuthorID", "X-9"},
                               {"MessageType", "0"},
                               {"Text", "Звонок завершен. Продолжительность звонка 00:01:10"}},
                              {{"AuthorID", "X-9"},
                               {"MessageType", "2"},
                               {"Text", "Завершено удаленное управление (время соединения 00:00:12)"}},
                              {{"AuthorID", "X-9"}, {"MessageType", "1"}, {"Text", "Пропущенный звонок"}}});
        // Translation depends on the row's message type, not on its text alone. Rows of type 0 and
        // 2 come out in English with their durations carried over. The type 1 row keeps
        // "Пропущенный звонок" as written, though the same text is translated at the next call.
        chat.ShowHistory(1);
        const auto rows = chat.Items();
        ASSERT_EQ(rows.size(), 3);
        EXPECT_EQ(rows[0]->Text(), "Call ended. Duration: 00:01:10");
        EXPECT_EQ(rows[1]->Text(), "Remote control ended (connected for 00:00:12)");
        EXPECT_EQ(rows[2]->Text(), "Пропущенный звонок");
        EXPECT_EQ(rows[0]->ContactLabel()->text(), "Consultant");
        // Added as a service message, the same text becomes "Missed call", and the sender name
        // "Вела" is shown as "Vela".
        chat.AddMsgToForm(true, hmtServiceMsg, "", QDateTime(), "Пропущенный звонок", "", "Вела", "");
        EXPECT_EQ(chat.Items().last()->Text(), "Missed call");
        EXPECT_EQ(chat.Items().last()->ContactLabel()->text(), "Vela");
        // Why an update was not installed, with what the core added after it.
        EXPECT_EQ(ShownSessionText("Загрузка прервана: получено 10 из 20 байт.").toStdString(),
                  "Download cut short: received 10 of 20 bytes.");
        // ShownSessionText keeps what the core wrote after a fixed text. The numbers in "получено
        // 10 из 20 байт" reappear as "received 10 of 20 bytes".
        EXPECT_EQ(ShownSessionText("Подпись обновления не прошла проверку.").toStdString(),
                  "The update's signature did not verify.");
        chat.SetPage(JabberHistory);
        chat.resize(760, 480);
        chat.show();
        // Pending layout and paint events are run so that the saved picture shows the laid-out
        // chat and not an unpainted widget.
        QApplication::processEvents();
        test::SaveShot(&chat, "chat_history_english");
        EXPECT_EQ(chat.RegionShotButton()->accessibleName(),
                  "Select a region of the screen and send its picture");
        // A tiny pixmap is enough here because only the window title is checked.
        TfmScreenShot preview(QPixmap(10, 10));
        EXPECT_EQ(preview.windowTitle(), "Screenshot preview");
        TFrame_Services services(&port);
        EXPECT_EQ(services.CallButton()->text(), "Call");
        // Default environments are enough because only the texts are checked, not what the windows
        // do.
        TfmDiagnostics diagnostics(TDiagnosticsEnvironment{});
        EXPECT_EQ(diagnostics.windowTitle(), "Diagnostics");
        TfmUpdate update(TUpdateEnvironment{}, false, nullptr);
        EXPECT_EQ(update.findChild<QPushButton*>(QStringLiteral("btnOK"))->text(), "Update");
        TFrame_News news(&port);
        EXPECT_EQ(news.findChild<QWidget*>(QStringLiteral("vela_button_back"))->accessibleName(), "Back");
    }
    // Dates speak the interface's language too.
    const QDateTime now(QDate(2026, 12, 13), QTime(8, 0));
    const QDateTime earlier(QDate(2026, 12, 10), QTime(9, 5));
    // The block's widgets are gone by now, and the English file is installed again before the date
    // texts are checked.
    ASSERT_TRUE(InstallTranslation(*qApp, QLocale(QStringLiteral("en_US"))));
    // Here "now" is in the same year, so MessageTimeText gives day, short month and time without
    // the year. NewsDateText gives the full month and the year.
    EXPECT_EQ(MessageTimeText(earlier, now), "10 Dec 09:05");
    EXPECT_EQ(NewsDateText(earlier, now), "10 December 2026");
    // Switching to Russian returns false because it needs no file (see the first test), yet the
    // English file must still be dropped.
    EXPECT_FALSE(InstallTranslation(*qApp, QLocale(QStringLiteral("ru_RU"))));  // and the English one is gone
    EXPECT_EQ(MessageTimeText(earlier, now), "10 дек. 09:05");
    TFrame_Jabber chat(&port);
    EXPECT_EQ(chat.SendButton()->text(), "Отправить");
}

// The core's messages: a fixed text is matched whole, the line breaks after it kept; a text that
// only begins like one, or anything else, is shown as it stands.
TEST(Translations, TheCoresMessagesAreShownInTheInterfaceLanguage) {
    ASSERT_TRUE(InstallTranslation(*qApp, QLocale(QStringLiteral("en_US"))));
    // Only whole fixed texts are translated, and a trailing "\n" is kept. "Удаленный доступ"
    // becomes "Remote access", but "Удаленный доступ невозможен: …" only begins like it and stays
    // as written. An empty text stays empty.
    const struct {
        const char* core;
        const char* shown;
    } rows[] = {
        {"Удаленный доступ", "Remote access"},
        {"Консультант в настоящее время недоступен.\n", "The consultant is not available at the moment.\n"},
        {"Консультант в настоящее время недоступен.", "The consultant is not available at the moment."},
        {"Операция не поддерживается.", "The operation is not supported."},
        {"Неверный индекс", "Invalid index"},
        {"Удаленный доступ невозможен: экран X11 недоступен",
         "Удаленный доступ невозможен: экран X11 недоступен"},
        {"Поле [Name] не найдено.", "Поле [Name] не найдено."},
        {"", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ShownCoreMessage(QString::fromUtf8(row.core)).toStdString(), row.shown) << row.core;
    // The host shows what the core asks it to in English: a message with its title, and an error.
    TWindowHost host;
    QStringList shown;
    // ShowMessage and ShowError open modal boxes and return only once the box is closed. Without
    // this timer accepting each box from inside its event loop, the test would hang.
    QTimer closer;  // answers each box once it is up
    QObject::connect(&closer, &QTimer::timeout, [&shown] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            // Title and text are recorded together so that one list comparison checks both.
            shown << box->windowTitle() + "|" + box->text();
            box->accept();
        }
    });
    closer.start(10);
    host.ShowMessage(QStringLiteral("Удаленный доступ"),
                     QStringLiteral("Консультант в настоящее время недоступен.\n"));
    host.ShowError(QStringLiteral("Операция не поддерживается."));
    // ShowError takes no title, and its box carries the application name.
    EXPECT_EQ(shown, (QStringList{"Remote access|The consultant is not available at the moment.\n",
                                  QCoreApplication::applicationName() + "|The operation is not supported."}));
    // Russian is restored so that later tests start with the source texts; the return value is
    // false there, as shown above.
    InstallTranslation(*qApp, QLocale(QStringLiteral("ru_RU")));
    EXPECT_EQ(ShownCoreMessage(QStringLiteral("Неверный индекс")), "Неверный индекс");
}

// Qt's own texts (standard buttons, the file dialog) speak the interface's language; the setting
// chooses the language regardless of the system.
TEST(Translations, QtsOwnTextsFollowTheInterfaceLanguage) {
    // The language code is read regardless of case, and an empty setting falls back to the system
    // locale.
    EXPECT_EQ(LocaleForLanguage("ru").language(), QLocale::Russian);
    EXPECT_EQ(LocaleForLanguage("EN").language(), QLocale::English);
    EXPECT_EQ(LocaleForLanguage(""), QLocale::system());
    InstallTranslation(*qApp, LocaleForLanguage("ru"));
    // Under Russian, Qt's own catalogue is loaded as well, so its standard "Cancel" reads
    // "Отмена".
    EXPECT_TRUE(QtTranslationInstalled());
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Отмена");
    ASSERT_TRUE(InstallTranslation(*qApp, LocaleForLanguage("en")));
    // Qt's own texts are in English, so English needs no Qt catalogue and the one loaded for
    // Russian is removed.
    EXPECT_FALSE(QtTranslationInstalled());
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Cancel");
    InstallTranslation(*qApp, LocaleForLanguage("ru"));
}

// The check runs on the .ts source in the tree, not on a compiled file, so a text that lupdate
// added but nobody translated fails here.
TEST(Translations, EveryTextOfTheEnglishFileIsTranslated) {
    QFile ts(
        QString::fromStdString((vela::test::SourceDir() / "client/ui/translations/vela_en.ts").string()));
    ASSERT_TRUE(ts.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(ts.readAll());
    EXPECT_FALSE(text.contains(QStringLiteral("type=\"unfinished\"")))
        << "run lupdate and translate the new texts";
    // An empty translation element, or one holding only whitespace, would show nothing in place of
    // the Russian text.
    EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("<translation>\\s*</translation>"))));
    EXPECT_TRUE(text.contains(QStringLiteral("sourcelanguage=\"ru_RU\"")));
}

}  // namespace
}  // namespace vela::ui
