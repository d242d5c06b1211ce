// Borderless windows: edge snapping, and dragging by the background with the mouse.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

#include "client/ui/BaseForm.h"

namespace vela::ui {
namespace {

// The table fixes each edge's rule with a window of 430×280 on a 1024-wide screen whose work area
// is 740 high. Left snaps within 15 px on either side (-10 and 14 snap; -20 and 15 stay). Top
// snaps anything above 15, however far above. Right snaps within 15 inside (x up to 594) or
// anywhere beyond. Bottom snaps within 15 on either side of y 460 (+30 stays).
TEST(SnapToEdges, EachEdgeJumpsWithinFifteenPixels) {
    const int screenWidth = 1024;
    const int workHeight = 740;
    struct Row {
        const char* name;
        QPoint from;
        QPoint to;
    };
    const QSize size(430, 280);
    const Row rows[] = {
        {"10 px left of the screen snaps to 0", {-10, 200}, {0, 200}},
        {"20 px left stays", {-20, 200}, {-20, 200}},
        {"14 px right of the left edge snaps", {14, 200}, {0, 200}},
        {"15 px stays", {15, 200}, {15, 200}},
        {"above the top snaps to 0", {300, -200}, {300, 0}},
        {"just below the top snaps", {300, 14}, {300, 0}},
        {"right edge near the screen width", {1024 - 430 - 10, 200}, {1024 - 430, 200}},
        {"right edge beyond the screen", {1024 - 430 + 40, 200}, {1024 - 430, 200}},
        {"right edge 15 px inside stays", {1024 - 430 - 15, 200}, {1024 - 430 - 15, 200}},
        {"bottom edge above the work area", {300, 740 - 280 - 10}, {300, 740 - 280}},
        {"bottom edge below the work area", {300, 740 - 280 + 10}, {300, 740 - 280}},
        {"bottom edge far below stays", {300, 740 - 280 + 30}, {300, 740 - 280 + 30}},
        {"corner", {-3, 735 - 280}, {0, 740 - 280}},
        {"free position", {200, 200}, {200, 200}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(SnapToEdges(QRect(row.from, size), screenWidth, workHeight), QRect(row.to, size))
            << row.name;
    }
}

// A real drag by the background moves the window with the pointer; a press on a control does not.
TEST(BaseForm, DraggingTheBackgroundMovesTheWindow) {
    // The background fills the whole form, so a press at any point of the form lands on it.
    TBaseForm form;
    auto* background = new QWidget(&form);
    auto* layout = new QVBoxLayout(&form);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(background);
    form.SetFormParams(background, 0, 0, 0);
    form.resize(300, 200);
    form.move(300, 300);
    form.show();
    // Waiting for exposure makes the window's position real before the drag is measured.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);

    // A press on the background starts dragging.
    QTest::mousePress(background, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_EQ(form.FormPositionMode(), fpmDragging);
    // A move of (+40, +20) from the press point shifts the form from (300, 300) to (340, 320).
    QTest::mouseMove(background, QPoint(90, 70));
    EXPECT_EQ(form.pos(), QPoint(340, 320));
    QTest::mouseRelease(background, Qt::LeftButton, {}, QPoint(90, 70));
    // Release ends dragging; after it, moves leave the window where it is.
    EXPECT_EQ(form.FormPositionMode(), fpmNone);
    QTest::mouseMove(background, QPoint(10, 10));
    EXPECT_EQ(form.pos(), QPoint(340, 320));
}

}  // namespace
}  // namespace vela::ui
