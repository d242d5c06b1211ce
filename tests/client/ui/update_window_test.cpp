// The update window on the off-screen platform: its texts and size, the progress text, the flag
// that marks a running update, a download that cannot start, and the close button as the way out.
#include "client/core/uTiva_Var.h"
#include "client/ui/UpdateWindow.h"
#include "support/PeerProcess.h"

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

namespace vela::ui {
namespace {

QApplication& App() {
    static int argc = 1;
    static char name[] = "update_window_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

TUpdateEnvironment Unreachable(int* exits) {
    TUpdateEnvironment env;
    env.Server = QStringLiteral("127.0.0.1:%1").arg(vela::test::FreeTcpPort());  // nobody listens
    env.SettingsFolder = QDir::tempPath();
    env.Executable = QStringLiteral("/nonexistent/Vela_Client");
    env.Exit = [exits] { ++*exits; };
    return env;
}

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

TEST(UpdateWindow, OfferThenAFailedDownloadSaysWhyAndOnlyCloseIsLeft) {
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
    ShowUpdateForm(nullptr, Unreachable(&exits));
    EXPECT_EQ(UpdateForm(), window.data()) << "a second request shows the same window";

    QSignalSpy failed(window.data(), &TfmUpdate::UpdateFailed);
    auto* ok = window->findChild<QPushButton*>("btnOK");
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_FALSE(ok->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return failed.count() == 1; }, 60000));
    EXPECT_TRUE(failed[0][0].toString().startsWith("Загрузка прервана: "))
        << failed[0][0].toString().toStdString();
    EXPECT_EQ(window->findChild<QLabel*>("lbHeader")->text(), "Не удалось выполнить обновление");
    EXPECT_TRUE(window->findChild<QLabel*>("lbUpdateDescription")->text().contains("SetupVela_Client.exe"));
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_EQ(exits, 0);

    QTest::mouseClick(window->findChild<QPushButton*>("btnClose"), Qt::LeftButton);
    EXPECT_EQ(exits, 1) << "the close button runs the exit path";
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 10000));
    EXPECT_FALSE(core::Var()._Updating);
    EXPECT_EQ(UpdateForm(), nullptr);
}

TEST(UpdateWindow, PackageDownloadThatFailsClosesWithAnEmptyStream) {
    App();
    int exits = 0;
    QBuffer stream;
    stream.open(QIODevice::WriteOnly);
    QTimer::singleShot(0, [] {
        if (auto* w = UpdateForm()) QTest::mouseClick(w->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
    });
    ShowUpdateVelaData(nullptr, &stream, Unreachable(&exits));  // returns when the window closes
    EXPECT_EQ(UpdateForm(), nullptr);
    EXPECT_TRUE(stream.data().isEmpty());
    EXPECT_EQ(exits, 0);
    EXPECT_FALSE(core::Var()._Updating);
}

}  // namespace
}  // namespace vela::ui
