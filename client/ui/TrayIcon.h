// The notification-area icon: hint "Ко-Бревик: Вела", a menu with "Показать" and "Выход", click
// opens the banner, and balloons through the desktop's notifications.
#pragma once

#include <QString>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace vela::ui {

inline constexpr int kBalloonTimeoutMs = 3000;

// Builds the menu and the icon once and makes the icon visible.
void PrepareTrayIconVCL(QAction* showAction, QAction* exitAction);
void DropTrayIconVCL();
QSystemTrayIcon* TrayIcon1();
QMenu* TrayMenu();
// An information balloon; nothing when the icon does not exist.
void TrayShowBalloon(const QString& title, const QString& text);

}  // namespace vela::ui
