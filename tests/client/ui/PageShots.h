// Screenshots of the pages and dialogs, written under the build folder for review. They are taken
// as a user sees them: with the application's style sheet, and a page on the main window's
// background (in the window a page draws no background of its own).
#pragma once

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QPainter>
#include <QTest>
#include <QWidget>

#include "client/ui/Looks.h"
#include "support/PeerProcess.h"

namespace vela::ui::test {

inline QString SaveShot(QWidget* widget, const QString& name) {
    if (qApp->styleSheet().isEmpty()) vela::ui::ApplyStyleSheet(*qApp);
    const QString folder =
        QString::fromStdString((vela::test::BinaryDir() / "screenshots" / "pages").string());
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    QTest::qWait(400);  // lets the page's fade-in end, so the picture shows the page as it settles
    if (qobject_cast<QDialog*>(widget) != nullptr || widget->objectName().startsWith(QLatin1String("Tfm"))) {
        widget->grab().save(path, "PNG");  // a window of its own: as it is
        return path;
    }
    QPixmap shot(widget->size() * widget->devicePixelRatioF());
    shot.setDevicePixelRatio(widget->devicePixelRatioF());
    {
        QPainter painter(&shot);
        // The part of the window's background between its header band and its footer, where pages sit.
        const QPixmap window = vela::ui::ResourcePicture(QStringLiteral("Background"), QSize(790, 640));
        painter.drawPixmap(QRect(QPoint(), widget->size()), window, QRect(0, 100, 790, 480));
        widget->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    shot.save(path, "PNG");
    return path;
}

}  // namespace vela::ui::test
