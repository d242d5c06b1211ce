// Sending the diagnostics report as a person does it: "Отправить на ЛК" opens the contact-details
// dialog, the contact data is typed into its fields and its button pressed; the record reaches the
// development service with that contact data and the report. Closing the dialog sends nothing.
#include "client/core/ConnectSettings.h"
#include "client/core/SessionController.h"
#include "client/core/SessionState.h"
#include "client/store/orm_Manager.h"
#include "client/ui/AccountDialogs.h"
#include "client/ui/CalloutHint.h"
#include "client/ui/DiagnosticsWindow.h"
#include "client/ui/Looks.h"
#include "common/BaseLog.h"
#include "support/PeerProcess.h"
#include "tests/client/core/SessionService.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>

namespace vela::ui {
namespace {

using namespace vela::core;
namespace fs = std::filesystem;

// Builds one QApplication for the whole process on the first call and never deletes it, so the
// suite setup and every test share it; it has to exist before any widget, which is why
// SetUpTestSuite calls it first.
QApplication& App() {
    static int argc = 1;
    static char name[] = "diagnostics_send_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// The contact-details dialog once it is shown, or none.
TfmUserInfoSimple* OpenContactDialog() {
    // Returns the first visible TfmUserInfoSimple among the top-level widgets; a hidden one does
    // not count, and with none shown the result is nullptr.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<TfmUserInfoSimple*>(w); dialog && dialog->isVisible()) return dialog;
    return nullptr;
}

// Runs `act` on the contact-details dialog as soon as it shows (it runs its own modal loop).
void WhenContactDialogShows(std::function<void(TfmUserInfoSimple*)> act, bool* seen) {
    // Polling is needed because the click that opens the dialog does not return until the dialog's
    // modal loop ends, so the test can only reach the dialog from a timer firing inside that loop;
    // parenting the timer to qApp keeps it alive after this function returns.
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act, seen] {
        if (TfmUserInfoSimple* dialog = OpenContactDialog()) {
            // The timer is deleted later rather than at once because this code runs inside its own
            // timeout; stopping it keeps a further tick from running `act` a second time while
            // `act` clicks and types.
            poll->deleteLater();
            poll->stop();
            *seen = true;
            act(dialog);
        }
    });
    poll->start(50);
}

// Types text key by key; QTest::keyClicks takes ASCII only.
void Type(QWidget* field, const QString& text) {
    // Each character goes out as its own key click with Key_unknown and the character as its text,
    // which lets Cyrillic reach the field.
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

fs::path Shots() {
    const fs::path shots = vela::test::BinaryDir() / "screenshots" / "diagnostics";
    // create_directories does nothing if the folder is already there, so calling this for every
    // shot is harmless.
    fs::create_directories(shots);
    return shots;
}

class DiagnosticsSend : public ::testing::Test {
protected:
    // Order matters here: the application comes first, and the environment points logs, machine
    // data, config and the SIP port into the scratch folder before StartLog and the client read
    // them.
    static void SetUpTestSuite() {
        App();
        scratch_ = new vela::test::ScratchDir("diagnostics-send");
        ::setenv("VELA_LOG_DIR", (scratch_->path() / "logs").c_str(), 1);
        ::setenv("VELA_MACHINE_DIR", (scratch_->path() / "machine").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (scratch_->path() / "config").c_str(), 1);
        ::setenv("VELA_SIP_LOCAL_PORT", std::to_string(vela::test::FreeUdpPort()).c_str(), 1);
        vela::StartLog();
        InitUiResources();
        ApplyStyleSheet(App());
        InitHintSetting();
        service_ = new core::test::DevService;
        // The result is kept rather than asserted, so each test's SetUp can fail with the service
        // log instead of the whole suite failing silently.
        started_ = service_->Start(scratch_->path());
    }
    // Undoes SetUpTestSuite in reverse order, so the log is stopped before the scratch folder that
    // holds it is removed.
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
        DoneHint();
        vela::StopLog();
        delete scratch_;
        scratch_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(started_) << service_->Log();
        // Each test points the session at the service and resets it, so flags edited by one test,
        // such as the sign-out test's, do not carry into the next.
        core::test::UseService(*service_);
        Session().Reset();
        TClientConfig config;
        config.SettingsFileName = QString::fromStdString((scratch_->path() / "Vela_Client.ini").string());
        config.FilesDir = QString::fromStdString((scratch_->path() / "Files").string());
        config.StartPipeServer = false;
        client_ = std::make_unique<TClient>(config);
        // With these credentials and AutoLogin set, Init signs in during SetUp, which the
        // assertion below checks.
        ConnectSettings.FLogin = QStringLiteral("ivanov");
        ConnectSettings.FPassword = QStringLiteral("ivanov-2026");
        ConnectSettings.AutoLogin = true;
        client_->Init();
        ASSERT_TRUE(Var()._UserAuthorized);
    }
    void TearDown() override {
        // The client goes before the ORM manager is freed.
        client_.reset();
        vela::store::FreeORMManager();
    }

    // The window with its probes in (the data service through the exchange; no echo service).
    std::unique_ptr<TfmDiagnostics> Open(TDiagnosticsEnvironment env = {}) {
        // The time-out is forced to 4000 ms whatever the caller passed; the window is not deleted
        // on close, so the unique_ptr stays its only owner.
        env.TimeoutMs = 4000;
        auto window = std::make_unique<TfmDiagnostics>(env);
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        // The spy is made before show and ReadValues so an early Ready is not missed; the test
        // then waits up to 120 s for exactly one.
        QSignalSpy ready(window.get(), &TfmDiagnostics::Ready);
        window->show();
        window->ReadValues();
        EXPECT_TRUE(QTest::qWaitFor([&] { return ready.count() == 1; }, 120000));
        return window;
    }

    // Returns the row count as text, so a test compares the counts before and after without
    // parsing them.
    static std::string Records() { return service_->Scalar("select count(*) from Diagnostics"); }

    static vela::test::ScratchDir* scratch_;
    static core::test::DevService* service_;
    static bool started_;
    std::unique_ptr<TClient> client_;
};

vela::test::ScratchDir* DiagnosticsSend::scratch_ = nullptr;
core::test::DevService* DiagnosticsSend::service_ = nullptr;
bool DiagnosticsSend::started_ = false;

TEST_F(DiagnosticsSend, ContactDialogClosedSendsNothingAndKeepsTheWindow) {
    auto window = Open();
    QSignalSpy closed(window.get(), &TfmDiagnostics::Closed);
    const std::string before = Records();
    bool seen = false;
    WhenContactDialogShows(
        [](TfmUserInfoSimple* dialog) {
            Type(dialog->Field(QStringLiteral("FIO")), QStringLiteral("Петров"));
            QTest::mouseClick(dialog->CloseButton(), Qt::LeftButton);
        },
        &seen);
    // This click returns only after the contact dialog's modal loop has ended, so `seen` and the
    // checks below see the dialog's outcome.
    QTest::mouseClick(window->findChild<QPushButton*>("btnSendEmail"), Qt::LeftButton);
    EXPECT_TRUE(seen) << "no contact dialog";
    EXPECT_EQ(closed.count(), 0);
    EXPECT_TRUE(window->isVisible());
    // Closing the dialog emits no Closed, keeps the window shown and adds no record.
    EXPECT_EQ(Records(), before);
}

// Nobody at all signed in (as when a sign-in was left half-done) while the server answers: the
// window has the controller sign out, which signs the anonymous account in again.
TEST_F(DiagnosticsSend, ServerAnsweringWhileNobodyIsSignedInSignsOut) {
    {
        // The braces end the edit before the window opens and reads the session.
        auto s = Session().Edit();
        s->_UserAuthorized = false;
        s->_UserIsEmpty = false;
    }
    auto window = Open();
    EXPECT_TRUE(Var()._ServerAvailable);
    // The auth lamp is lit because the server answered, even though nobody is signed in.
    EXPECT_TRUE(window->Values().lamps.available[core::drAuth].lit);
    EXPECT_TRUE(Var()._UserIsEmpty) << "no sign-out and anonymous sign-in after the answer";
    EXPECT_FALSE(Var()._UserAuthorized);
    EXPECT_EQ(window->Values().Login, "пользователь по умолчанию");
}

TEST_F(DiagnosticsSend, RecordReachesTheServiceWithTheContactDataTyped) {
    auto window = Open();
    QSignalSpy closed(window.get(), &TfmDiagnostics::Closed);
    bool seen = false;
    QString header, button;
    WhenContactDialogShows(
        [&](TfmUserInfoSimple* dialog) {
            header = dialog->Header()->text();
            button = dialog->SubmitButton()->text();
            EXPECT_TRUE(dialog->Field(QStringLiteral("FIO"))->text().isEmpty()) << "fields start empty";
            Type(dialog->Field(QStringLiteral("FIO")), QStringLiteral("Сидорова Мария"));
            Type(dialog->Field(QStringLiteral("EMail")), QStringLiteral("maria@example.org"));
            Type(dialog->Field(QStringLiteral("PhoneNumber")), QStringLiteral("+7 912 345-67-89"));
            dialog->grab().save(QString::fromStdString((Shots() / "send-contact.png").string()));
            QTest::mouseClick(dialog->SubmitButton(), Qt::LeftButton);
        },
        &seen);
    QTest::mouseClick(window->findChild<QPushButton*>("btnSendEmail"), Qt::LeftButton);
    ASSERT_TRUE(seen) << "no contact dialog";
    EXPECT_EQ(header, "Информация пользователя");
    EXPECT_EQ(button, "Отправить на ЛК");
    // A sent report emits Closed exactly once, with true as its argument.
    ASSERT_EQ(closed.count(), 1);
    EXPECT_TRUE(closed[0][0].toBool()) << "a sent report closes the window with OK";

    // The service keeps its records for the whole suite, so each query picks this test's row by
    // the name typed into the dialog.
    const std::string where = " from Diagnostics where FIO = 'Сидорова Мария'";
    EXPECT_EQ(service_->Scalar("select Email" + where), "maria@example.org");
    EXPECT_EQ(service_->Scalar("select PhoneNumber" + where), "+7 912 345-67-89");
    EXPECT_EQ(service_->Scalar("select Completed" + where), "0");
    const QString report = QString::fromStdString(service_->Scalar("select TextDiagnostics" + where));
    // The report opens with the three contact lines, each a label, a tab, the value and CRLF,
    // followed by one blank line.
    EXPECT_TRUE(
        report.startsWith("Имя пользователя: \tСидорова Мария\r\n"
                          "Email пользователя: \tmaria@example.org\r\n"
                          "Номер телефона пользователя: \t+7 912 345-67-89\r\n\r\n"))
        << report.left(200).toStdString();
    EXPECT_TRUE(report.contains("Логин: \tivanov\r\n"));
    EXPECT_TRUE(report.contains("Сервер авторизации: \tДоступен: 1 \tАвторизован: 1\r\n"));
}

// A send that fails is reported by the application's handler and leaves the window open.
TEST_F(DiagnosticsSend, FailedSendKeepsTheWindowOpen) {
    TDiagnosticsEnvironment env;
    int sends = 0;
    // Replaces the real send with one that counts its calls and throws, so the test checks that it
    // ran once and that the window then stays open with no Closed.
    env.Send = [&sends](const TContactData&, const QString&) {
        ++sends;
        throw std::runtime_error("the service refused the record");
    };
    auto window = Open(env);
    QSignalSpy closed(window.get(), &TfmDiagnostics::Closed);
    bool seen = false;
    WhenContactDialogShows(
        [](TfmUserInfoSimple* dialog) {
            Type(dialog->Field(QStringLiteral("FIO")), QStringLiteral("Петров"));
            Type(dialog->Field(QStringLiteral("EMail")), QStringLiteral("p@example.org"));
            Type(dialog->Field(QStringLiteral("PhoneNumber")), QStringLiteral("1"));
            QTest::mouseClick(dialog->SubmitButton(), Qt::LeftButton);
        },
        &seen);
    QTest::mouseClick(window->findChild<QPushButton*>("btnSendEmail"), Qt::LeftButton);
    EXPECT_TRUE(seen);
    EXPECT_EQ(sends, 1);
    EXPECT_EQ(closed.count(), 0);
    EXPECT_TRUE(window->isVisible());
}

}  // namespace
}  // namespace vela::ui
