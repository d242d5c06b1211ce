// The tray icon: its hint, its menu ("Показать" runs the banner action, "Выход" the exit action),
// built once, and dropped cleanly.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>

#include "client/ui/TrayIcon.h"

namespace vela::ui {
namespace {

TEST(TrayIcon, MenuRunsTheWindowsActionsAndIsBuiltOnce) {
    QAction show(QStringLiteral("show"));
    QAction exit(QStringLiteral("exit"));
    QSignalSpy shown(&show, &QAction::triggered);
    QSignalSpy exited(&exit, &QAction::triggered);
    PrepareTrayIconVCL(&show, &exit);
    ASSERT_NE(TrayIcon1(), nullptr);
    ASSERT_NE(TrayMenu(), nullptr);
    EXPECT_EQ(TrayIcon1()->toolTip(), "Ко-Бревик: Вела");
    EXPECT_EQ(TrayIcon1()->contextMenu(), TrayMenu());
    QMenu* menu = TrayMenu();
    PrepareTrayIconVCL(&show, &exit);
    EXPECT_EQ(TrayMenu(), menu);
    ASSERT_EQ(menu->actions().size(), 2);

    QAction* open = menu->findChild<QAction*>("miOpen");
    QAction* quit = menu->findChild<QAction*>("miExit");
    ASSERT_TRUE(open && quit);
    EXPECT_EQ(open->text(), "Показать");
    EXPECT_EQ(quit->text(), "Выход");
    open->trigger();
    EXPECT_EQ(shown.count(), 1);
    EXPECT_EQ(exited.count(), 0);
    quit->trigger();
    EXPECT_EQ(exited.count(), 1);
    // A click on the icon itself opens the banner as "Показать" does.
    emit TrayIcon1()->activated(QSystemTrayIcon::Trigger);
    EXPECT_EQ(shown.count(), 2);

    DropTrayIconVCL();
    EXPECT_EQ(TrayIcon1(), nullptr);
    EXPECT_EQ(TrayMenu(), nullptr);
    TrayShowBalloon("Вела", "no icon: nothing happens");
    DropTrayIconVCL();  // twice is harmless
}

}  // namespace
}  // namespace vela::ui
