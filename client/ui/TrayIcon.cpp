// The tray icon and its menu.
#include "client/ui/TrayIcon.h"

#include <QAction>
#include <QCoreApplication>
#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>

#include "client/ui/Looks.h"

namespace vela::ui {

namespace {
// The menu and the icon have no parent; PrepareTrayIconVCL makes them and only DropTrayIconVCL
// deletes them.
QMenu* gMenu = nullptr;
QSystemTrayIcon* gTray = nullptr;
QPointer<QAction> gShow;  // the main window's actions the menu and the icon run
QPointer<QAction> gExit;
}  // namespace

// A second call only replaces the two actions. The lambdas read gShow and gExit when triggered, so
// they run the newest actions, and a deleted action makes them do nothing.
void PrepareTrayIconVCL(QAction* showAction, QAction* exitAction) {
    gShow = showAction;
    gExit = exitAction;
    if (!gMenu) {
        gMenu = new QMenu();
        gMenu->setObjectName(QStringLiteral("pm"));
        QAction* open = gMenu->addAction(QCoreApplication::translate("TrayIcon", "Показать"));
        open->setObjectName(QStringLiteral("miOpen"));
        QObject::connect(open, &QAction::triggered, [] {
            if (gShow) gShow->trigger();
        });
        QAction* exit = gMenu->addAction(QCoreApplication::translate("TrayIcon", "Выход"));
        exit->setObjectName(QStringLiteral("miExit"));
        QObject::connect(exit, &QAction::triggered, [] {
            if (gExit) gExit->trigger();
        });
    }
    if (!gTray) {
        InitUiResources();
        // Resources are set up first so that the icon's resource path resolves.
        gTray = new QSystemTrayIcon(QIcon(QStringLiteral(":/vela/TrayIcon.svg")));
        gTray->setObjectName(QStringLiteral("TrayIcon1"));
        gTray->setToolTip(QCoreApplication::translate("TrayIcon", "Ко-Бревик: Вела"));
        gTray->setContextMenu(gMenu);
        QObject::connect(gTray, &QSystemTrayIcon::activated, [](QSystemTrayIcon::ActivationReason reason) {
            // Only a plain click shows the window; a double click, a middle click or the context
            // menu's activation does not.
            if (reason == QSystemTrayIcon::Trigger && gShow) gShow->trigger();
        });
        QObject::connect(gTray, &QSystemTrayIcon::messageClicked, [] {
            if (gShow) gShow->trigger();
        });
        gTray->setVisible(true);
    }
}

void DropTrayIconVCL() {
    // Each global is cleared before its object is deleted, so TrayIcon1 and TrayMenu never hand
    // out an object being destroyed. The icon goes before the menu it uses as its context menu.
    if (QSystemTrayIcon* tray = gTray) {
        gTray = nullptr;
        delete tray;
    }
    if (QMenu* menu = gMenu) {
        gMenu = nullptr;
        delete menu;
    }
    gShow = nullptr;
    gExit = nullptr;
}

QSystemTrayIcon* TrayIcon1() {
    return gTray;
}
QMenu* TrayMenu() {
    return gMenu;
}

void TrayShowBalloon(const QString& title, const QString& text) {
    // Before PrepareTrayIconVCL or after DropTrayIconVCL, gTray is null and no balloon is shown.
    if (gTray) gTray->showMessage(title, text, QSystemTrayIcon::Information, kBalloonTimeoutMs);
}

}  // namespace vela::ui
