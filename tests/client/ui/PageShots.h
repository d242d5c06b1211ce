// Screenshots of the pages and dialogs, written under the build folder for review.
#pragma once

#include <QDir>
#include <QTest>
#include <QWidget>

#include "support/PeerProcess.h"

namespace vela::ui::test {

inline QString SaveShot(QWidget* widget, const QString& name) {
    const QString folder =
        QString::fromStdString((vela::test::BinaryDir() / "screenshots" / "pages").string());
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    QTest::qWait(400);  // lets the page's fade-in end, so the picture shows the page as it settles
    widget->grab().save(path, "PNG");
    return path;
}

}  // namespace vela::ui::test
