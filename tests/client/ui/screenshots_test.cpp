// Pictures of every view of the main window, the banner in its call states and the two dialogs,
// drawn off-screen with a signed-in session, for people to review the look. Written to
// <build>/screenshots/offscreen/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QPushButton>

#include "FakeClientPort.h"
#include "client/ui/AboutDialog.h"
#include "client/ui/Banner.h"
#include "client/ui/MainWindow.h"
#include "client/ui/SettingsDialog.h"
#include "client/ui/UpdateWindow.h"

namespace vela::ui {
namespace {

QString ShotFolder() {
    const QString folder =
        qEnvironmentVariable("VELA_BINARY_DIR", QDir::tempPath()) + "/screenshots/offscreen";
    QDir().mkpath(folder);
    return folder;
}

void Save(QWidget* widget, const QString& name) {
    QApplication::processEvents();
    const QPixmap picture = widget->grab();
    EXPECT_FALSE(picture.isNull()) << name.toStdString();
    EXPECT_TRUE(picture.save(ShotFolder() + "/" + name + ".png")) << name.toStdString();
}

TEST(Screenshots, EveryViewTheBannerAndTheDialogs) {
    auto port = std::make_unique<test::FakeClientPort>();
    test::FakeClientPort* client = port.get();
    client->SignIn("Иванов Иван Петрович");
    client->state.CallsAvailable = true;
    client->state.ChatAvailable = true;
    client->state.PersonalUserLogin = "petrova";
    client->state.PersonalUserFIO = "Петрова Анна Сергеевна";
    client->state.PersonalUserID = "C-1";
    TWindowHooks hooks;
    hooks.TrayIcon = false;
    TfmMainVela_Client window(std::move(port), std::move(hooks));
    window.StartTimer().stop();
    window.UpdateStatus();

    const std::pair<TViewMode, const char*> views[] = {
        {vmAbout, "main-about"},       {vmCommon, "main-common"}, {vmCalls, "main-calls"},
        {vmServices, "main-services"}, {vmNews, "main-news"},     {vmStatistics, "main-statistics"}};
    for (const auto& [mode, name] : views) {
        window.SetViewMode(mode);
        Save(&window, name);
    }
    window.SetViewMode(vmCalls);
    client->state.CommandChannelDown = true;  // the notice under the header
    window.UpdateStatus();
    Save(&window, "main-calls-channel-down");
    client->state.CommandChannelDown = false;
    client->SetCall(5, true);
    window.UpdateStatus();
    Save(&window, "main-calls-ringing");
    client->SetCall(8, false);
    client->state.Call.BeginTime = QDateTime::currentDateTime().addSecs(-75);
    window.UpdateStatus();
    Save(&window, "main-calls-talking");

    window.SetViewMode(vmBanner);
    ASSERT_TRUE(CurrentBanner());
    CurrentBanner()->TickDuration();
    Save(CurrentBanner(), "banner-talking");
    client->SetCall(0, false);
    window.UpdateStatus();
    Save(CurrentBanner(), "banner");
    BannerSetMessage("Консультант прислал файл: отчёт.pdf");
    BannerSetViewMode(bvm_Message);
    Save(CurrentBanner(), "banner-event");
    client->SignOut();
    client->state.CallsAvailable = false;
    window.UpdateStatus();
    Save(CurrentBanner(), "banner-signed-out");
    BannerHide();

    TfmSettings settings(client, {{"Встроенный микрофон", "USB Headset"}, {"Динамики"}});
    Save(&settings, "settings");
    TfmAbout about;
    Save(&about, "about");
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The update window as offered, and after "Обновить" was pressed: the disabled button must read as
// disabled under the style sheet, not keep the look of the enabled one.
TEST(Screenshots, UpdateWindowButtonEnabledAndDisabled) {
    TfmUpdate window(TUpdateEnvironment{}, false, nullptr);
    window.show();
    auto* ok = window.findChild<QPushButton*>(QStringLiteral("btnOK"));
    ASSERT_NE(ok, nullptr);
    Save(&window, "update-offered");
    const QPoint inside(6, ok->height() / 2);  // clear of the rounded corners and of the text
    const QColor enabled = ok->grab().toImage().pixelColor(inside);
    ok->setEnabled(false);
    Save(&window, "update-button-disabled");
    const QColor disabled = ok->grab().toImage().pixelColor(inside);
    EXPECT_EQ(enabled, QColor(0x12, 0x70, 0xB3));
    EXPECT_EQ(disabled, QColor(0xC9, 0xCF, 0xD8));
}

}  // namespace
}  // namespace vela::ui
