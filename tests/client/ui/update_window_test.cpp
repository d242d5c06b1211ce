// The update window on the off-screen platform: its texts and size, the progress text, the flag
// that marks a running update, a download that cannot start, and the close button as the way out.
#include "client/core/SessionState.h"
#include "client/ui/AccountDialogs.h"
#include "client/ui/Looks.h"
#include "client/ui/UpdateWindow.h"
#include "support/PeerProcess.h"
#include "tests/client/core/SessionService.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

namespace vela::ui {
namespace {

QApplication& App() {
    static int argc = 1;
    static char name[] = "update_window_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        auto* created = new QApplication(argc, argv);
        ApplyStyleSheet(*created);  // the windows and their pictures look as the user sees them
        return created;
    }();
    return *app;
}

TUpdateEnvironment Unreachable(int* exits) {
    TUpdateEnvironment env;
    env.Server = QStringLiteral("127.0.0.1:%1").arg(vela::test::FreeTcpPort());  // nobody listens
    env.SettingsFolder = QDir::tempPath();
    env.Executable = QDir::tempPath() + QStringLiteral("/Vela_Client");  // a folder it may write
    env.Exit = [exits] { ++*exits; };
    return env;
}

// A program served as an update by the development service, and the update window opened against it.
struct ServedUpdate {
    explicit ServedUpdate(const std::string& scratchName) : scratch(scratchName) {}
    // Serves bytes bytes of fill as version, opens the window and keeps it; the test stops on a failure.
    void Open(int bytes, char fill, const std::string& version) {
        const std::filesystem::path program = scratch.path() / "served";
        {
            QFile file(QString::fromStdString(program.string()));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(bytes, fill));
        }
        ASSERT_TRUE(
            service.Start(scratch.path(), {"--update-file", program.string(), "--update-version", version}))
            << service.Log();
        TUpdateEnvironment env;
        env.Server = QStringLiteral("localhost:%1").arg(service.Port());
        env.ExtraCAFile = QString::fromStdString(service.CAFile().string());
        env.SettingsFolder = QString::fromStdString(scratch.path().string());
        env.Executable = QString::fromStdString((scratch.path() / "Vela_Client").string());
        env.Exit = [this] { ++exits; };
        ShowUpdateForm(nullptr, env);
        window = UpdateForm();
        ASSERT_TRUE(window);
    }

    vela::test::ScratchDir scratch;
    core::test::DevService service;
    int exits = 0;  // runs of the exit path
    QPointer<TfmUpdate> window;
};

TEST(UpdateWindow, ProgressTextShowsWholeKilobytesWithOneDecimal) {
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    const struct {
        quint64 bytes;
        const char* text;
    } cases[] = {{0, "0,0КБ. получено"},
                 {1023, "0,0КБ. получено"},
                 {1536, "1,0КБ. получено"},
                 {1048576, "1 024,0КБ. получено"}};
    for (const auto& c : cases)
        EXPECT_EQ(ProgressText(c.bytes).replace(QChar(0xA0), QLatin1Char(' ')), QString::fromUtf8(c.text))
            << c.bytes;
    QLocale::setDefault(QLocale::system());
}

TEST(UpdateWindow, OfferThenAFailedDownloadSaysWhyAndOffersAnotherTry) {
    App();
    int exits = 0;
    ShowUpdateForm(nullptr, Unreachable(&exits));
    QPointer<TfmUpdate> window = UpdateForm();
    ASSERT_TRUE(window);
    EXPECT_TRUE(core::Var()._Updating);
    EXPECT_EQ(window->size(), QSize(kUpdateWidth, kUpdateHeight));
    EXPECT_EQ(window->findChild<QLabel*>("lbHeader")->text(), "Обновление");
    EXPECT_EQ(window->findChild<QLabel*>("lbUpdateDescription")->text(),
              "Доступно обновление. Нажмите \"Обновить\" для автоматического скачивания и обновления.");
    // What is offered and why, and what closing does.
    EXPECT_TRUE(window->findChild<QLabel*>("lbDetails")->text().contains("без обновления вход невозможен"));
    EXPECT_TRUE(window->findChild<QLabel*>("lbCloseNote")->text().contains("закрывает программу"));
    ShowUpdateForm(nullptr, Unreachable(&exits));
    EXPECT_EQ(UpdateForm(), window.data()) << "a second request shows the same window";

    QSignalSpy failed(window.data(), &TfmUpdate::UpdateFailed);
    // The failure message runs its own modal loop: it is read and closed as soon as it shows.
    QString caption, text, link;
    bool linkShown = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        TfmMessage* message = fmMessage();
        if (!message || !message->isVisible()) return;
        poll.stop();
        caption = message->Header()->text();
        text = message->Description()->text();
        link = message->Link()->text();
        linkShown = message->Link()->isVisible();
        message->grab().save(QString::fromStdString(
            (vela::test::BinaryDir() / "screenshots" / "update" / "failure-message.png").string()));
        QTest::mouseClick(message->CloseDialogButton(), Qt::LeftButton);
    });
    std::filesystem::create_directories(vela::test::BinaryDir() / "screenshots" / "update");
    poll.start(50);
    auto* ok = window->findChild<QPushButton*>("btnOK");
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_FALSE(ok->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return failed.count() == 1 && !caption.isEmpty(); }, 60000));
    const QString reason = failed[0][0].toString();
    EXPECT_TRUE(reason.startsWith("Загрузка прервана: ")) << reason.toStdString();
    EXPECT_EQ(caption, "Не удалось выполнить обновление");
    const QStringList parts = text.split("\r\n");
    ASSERT_EQ(parts.size(), 7) << text.toStdString();
    EXPECT_EQ(parts[0], "Не удалось выполнить обновление.");
    EXPECT_EQ(parts[1], "");
    EXPECT_EQ(parts[2], "Не удалось выполнить автоматическое обновление программного обеспечения Велы.");
    EXPECT_TRUE(parts[3].startsWith("Загрузка прервалась")) << parts[3].toStdString();
    // Installed by Vela_Setup (not under /usr): the wizard is named, not a Windows program.
    EXPECT_EQ(parts[5],
              "По окончанию загрузки запустите файл Vela_Setup и следуйте инструкциям пошагового помощника.");
    EXPECT_EQ(parts[6], "Приносим свои извинения за доставленные неудобства.");
    EXPECT_FALSE(text.contains(".exe"));
    EXPECT_TRUE(linkShown);
    EXPECT_TRUE(link.contains("/Vela_Setup<")) << link.toStdString();
    // The window stays, says why, and offers another try.
    ASSERT_TRUE(window);
    EXPECT_EQ(window->findChild<QLabel*>("lbHeader")->text(), "Обновление");
    EXPECT_EQ(window->findChild<QLabel*>("lbReason")->text(), reason);
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_EQ(ok->text(), "Повторить");
    EXPECT_EQ(exits, 0);
    window->grab().save(QString::fromStdString(
        (vela::test::BinaryDir() / "screenshots" / "update" / "failed-retry.png").string()));

    QTest::mouseClick(window->findChild<QPushButton*>("btnClose"), Qt::LeftButton);
    EXPECT_EQ(exits, 1) << "the close button runs the exit path";
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 10000));
    EXPECT_FALSE(core::Var()._Updating);
    EXPECT_EQ(UpdateForm(), nullptr);
}

// A program in a folder the user cannot write (a machine-wide install) downloads nothing: the window
// says at once that the administrator updates it.
TEST(UpdateWindow, AProgramThatCannotReplaceItselfSaysWhoUpdatesIt) {
    App();
    int exits = 0;
    TUpdateEnvironment env = Unreachable(&exits);
    env.Executable = QStringLiteral("/nonexistent/Vela_Client");
    ShowUpdateForm(nullptr, env);
    QPointer<TfmUpdate> window = UpdateForm();
    ASSERT_TRUE(window);
    QSignalSpy failed(window.data(), &TfmUpdate::UpdateFailed);
    QTimer poll;  // the failure message runs its own modal loop: closed as soon as it shows
    QObject::connect(&poll, &QTimer::timeout, [&] {
        TfmMessage* message = fmMessage();
        if (!message || !message->isVisible()) return;
        poll.stop();
        QTest::mouseClick(message->CloseDialogButton(), Qt::LeftButton);
    });
    poll.start(50);
    QTest::mouseClick(window->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return failed.count() == 1 && !poll.isActive(); }, 60000));
    const QString reason = failed[0][0].toString();
    EXPECT_TRUE(reason.contains("администратор")) << reason.toStdString();
    EXPECT_TRUE(reason.contains("/nonexistent")) << reason.toStdString();
    EXPECT_FALSE(window->findChild<QWidget*>("pb") && window->findChild<QWidget*>("pb")->isVisible())
        << "nothing was downloaded";
    QTest::mouseClick(window->findChild<QPushButton*>("btnClose"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 10000));
}

TEST(UpdateWindow, PackageDownloadThatFailsClosesWithAnEmptyStreamAndSaysWhy) {
    App();
    int exits = 0;
    QBuffer stream;
    stream.open(QIODevice::WriteOnly);
    QTimer::singleShot(0, [] {
        if (auto* w = UpdateForm()) QTest::mouseClick(w->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
    });
    // Returns when the window closes, with the reason for the caller to show.
    const QString refused = ShowUpdateVelaData(nullptr, &stream, Unreachable(&exits));
    EXPECT_TRUE(refused.startsWith("Загрузка прервана: ")) << refused.toStdString();
    EXPECT_EQ(UpdateForm(), nullptr);
    EXPECT_TRUE(stream.data().isEmpty());
    EXPECT_EQ(exits, 0);
    EXPECT_FALSE(core::Var()._Updating);
}

// The service is frozen in the middle of a large download: the window keeps running, says that the
// download stalled and offers another try, which starts it again; its close button stops the
// download at once, runs the exit path, and nothing is stored.
TEST(UpdateWindow, AStalledDownloadCanBeRetriedAndClosed) {
    App();
    ServedUpdate update("update-window-cancel");
    ASSERT_NO_FATAL_FAILURE(update.Open(96 * 1024 * 1024, 'x', "2.0.1"));
    QPointer<TfmUpdate>& window = update.window;
    auto* ok = window->findChild<QPushButton*>("btnOK");
    auto* reason = window->findChild<QLabel*>("lbReason");
    // Before the download the window says what is offered: the version and the size.
    auto* details = window->findChild<QLabel*>("lbDetails");
    const QString offered = "Предлагается версия 2.0.1 (" + QLocale().toString(96.0, 'f', 1) + " МБ).";
    EXPECT_TRUE(QTest::qWaitFor([&] { return details->text().endsWith(offered); }, 60000))
        << details->text().toStdString();
    EXPECT_TRUE(details->text().contains("без обновления вход невозможен")) << details->text().toStdString();
    QApplication::processEvents();  // the window lays its texts out again
    window->grab().save(QString::fromStdString(
        (vela::test::BinaryDir() / "screenshots" / "update" / "version-offered.png").string()));
    QTest::mouseClick(ok, Qt::LeftButton);
    auto* progress = window->findChild<QWidget*>("Layout_Progress");
    ASSERT_TRUE(QTest::qWaitFor([&] { return progress->isVisible(); }, 120000)) << "no progress shown";
    const pid_t servicePid = update.service.Pid();
    ASSERT_EQ(::kill(servicePid, SIGSTOP), 0);
    window->SetStallTime(1500);  // the frozen service sends nothing more
    const QString shown = window->findChild<QLabel*>("lbProgress")->text();
    EXPECT_TRUE(shown.contains("КБ. получено из ")) << shown.toStdString();

    // Stalled: another try is offered, and taken; the service is still frozen, so it stalls again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return ok->isEnabled(); }, 60000)) << "no retry offered";
        EXPECT_EQ(ok->text(), "Повторить");
        EXPECT_TRUE(reason->isVisible());
        EXPECT_TRUE(reason->text().startsWith("Загрузка остановилась")) << reason->text().toStdString();
        if (attempt == 0) {
            window->grab().save(QString::fromStdString(
                (vela::test::BinaryDir() / "screenshots" / "update" / "stalled-retry.png").string()));
            QTest::mouseClick(ok, Qt::LeftButton);
            EXPECT_FALSE(ok->isEnabled());
            EXPECT_FALSE(reason->isVisible());
        }
    }

    QTest::mouseClick(window->findChild<QPushButton*>("btnClose"), Qt::LeftButton);
    EXPECT_EQ(update.exits, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 60000)) << "the window did not go";
    ::kill(servicePid, SIGCONT);
    EXPECT_FALSE(std::filesystem::exists(update.scratch.path() / "Vela_Client.update"));
    EXPECT_FALSE(std::filesystem::exists(update.scratch.path() / "Vela_Client"));
    EXPECT_FALSE(core::Var()._Updating);
}

// The download opened with the window tells the offer and, once "Обновить" is pressed, goes on: the
// service sees one request for the program, however long the user thinks. The program is checked
// against the built-in key, which the development service does not sign with, so it is refused whole.
TEST(UpdateWindow, TheOfferAndTheUpdateComeFromOneDownload) {
    App();
    ServedUpdate update("update-window-one-request");
    ASSERT_NO_FATAL_FAILURE(update.Open(4 * 1024 * 1024, 'v', "2.1.0"));
    QPointer<TfmUpdate>& window = update.window;
    auto* details = window->findChild<QLabel*>("lbDetails");
    ASSERT_TRUE(QTest::qWaitFor([&] { return details->text().contains("Предлагается версия 2.1.0"); }, 60000))
        << details->text().toStdString();
    EXPECT_EQ(update.service.CountLines({"GET program update"}), 1) << update.service.Log();

    QSignalSpy failed(window.data(), &TfmUpdate::UpdateFailed);
    QTimer poll;  // the failure message is closed as soon as it shows
    QObject::connect(&poll, &QTimer::timeout, [] {
        if (TfmMessage* message = fmMessage(); message && message->isVisible())
            QTest::mouseClick(message->CloseDialogButton(), Qt::LeftButton);
    });
    poll.start(50);
    QTest::mouseClick(window->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return failed.count() == 1; }, 60000));
    EXPECT_EQ(failed[0][0].toString(), "Подпись обновления не прошла проверку.");
    EXPECT_EQ(update.service.CountLines({"GET program update"}), 1) << update.service.Log();
    EXPECT_FALSE(std::filesystem::exists(update.scratch.path() / "Vela_Client.update"));

    QTest::mouseClick(window->findChild<QPushButton*>("btnClose"), Qt::LeftButton);
    EXPECT_EQ(update.exits, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 60000));
    poll.stop();
}

TEST(UpdateWindow, OfferTextNamesTheVersionAndTheSize) {
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    const struct {
        bool known;
        quint32 size;
        const char* version;
        const char* text;
    } cases[] = {
        {true, 12 * 1024 * 1024 + 512 * 1024, "2.0.1", "Предлагается версия 2.0.1 (12,5 МБ)."},
        {true, 1500, "", "Предлагается обновление (2 КБ)."},
        {true, 1024 * 1024, "3", "Предлагается версия 3 (1,0 МБ)."},
        {false, 0, "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UpdateOfferText(c.known, c.size, QString::fromUtf8(c.version)).toStdString(), c.text)
            << c.size;
    QLocale::setDefault(QLocale::system());
}

// The failure message tells a cut download from a refused one, and names what installed the program.
TEST(UpdateWindow, FailureTextTellsTheCauseAndTheInstaller) {
    const struct {
        bool retry;
        const char* executable;
        const char* cause;
        const char* install;
    } rows[] = {
        {true, "/home/u/.local/share/KoBrevik/Vela/Vela_Client", "Загрузка прервалась",
         "запустите файл Vela_Setup"},
        {false, "/opt/KoBrevik/Vela/Vela_Client", "не прошел проверку подписи", "запустите файл Vela_Setup"},
        {true, "/usr/bin/Vela_Client", "Загрузка прервалась", "sudo apt install ./vela-client_"},
        {false, "/usr/bin/Vela_Client", "не прошел проверку подписи", "sudo apt install ./vela-client_"},
    };
    for (const auto& row : rows) {
        const QStringList parts =
            UpdateFailureText(row.retry, QString::fromUtf8(row.executable)).split("\r\n");
        ASSERT_EQ(parts.size(), 7) << row.executable;
        EXPECT_TRUE(parts[3].contains(QString::fromUtf8(row.cause))) << parts[3].toStdString();
        EXPECT_TRUE(parts[5].contains(QString::fromUtf8(row.install))) << parts[5].toStdString();
    }
}

}  // namespace
}  // namespace vela::ui
