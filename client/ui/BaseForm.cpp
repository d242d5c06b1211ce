// Borderless window dragged by its background, with edge snapping.
#include "client/ui/BaseForm.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>

#include <cmath>
#include <cstdlib>

namespace vela::ui {

// Each edge is tested on its own, so a rect near two edges snaps into the corner. The left and
// bottom edges snap within 15 pixels on either side; the top snaps whenever it is above 15,
// off-screen included; the right snaps whenever it passes screenWidth - 15. Example: screenWidth
// 1920, a 430-wide rect at left 1480 gives 1480 + 430 = 1910 > 1905, so left becomes 1490 and the
// right edge lands on 1920.
QRect SnapToEdges(const QRect& rect, int screenWidth, int workAreaHeight) {
    QRect r = rect;
    if (std::abs(r.left()) < kSnapDistance) r.moveLeft(0);
    if (r.top() < kSnapDistance) r.moveTop(0);
    // QRect's right() and bottom() are the last pixel; the edges are one past them.
    if (r.left() + r.width() > screenWidth - kSnapDistance) r.moveLeft(screenWidth - r.width());
    if (std::abs(r.top() + r.height() - workAreaHeight) < kSnapDistance)
        r.moveTop(workAreaHeight - r.height());
    return r;
}

// The static is filled on the first call and kept, so later screen or panel changes are not seen;
// without a primary screen it falls back to 1024x768.
QRect FullScreenSizeRect() {
    static const QRect area = [] {
        const QScreen* screen = QGuiApplication::primaryScreen();
        return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    }();
    return area;
}

TBaseForm::TBaseForm(QWidget* parent, Qt::WindowFlags extraFlags)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | extraFlags) {}

void TBaseForm::SetFormParams(QWidget* background, int minWidth, int minHeight, int maxWidth) {
    FFormMinWidth = minWidth;
    FFormMinHeight = minHeight;
    FFormMaxWidth = maxWidth;
    // The filter moves with the control, so only the latest background starts drags and the old
    // one stops reacting.
    if (FBackgroundControl) FBackgroundControl->removeEventFilter(this);
    FBackgroundControl = background;
    if (FBackgroundControl) FBackgroundControl->installEventFilter(this);
}

bool TBaseForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched != FBackgroundControl) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton) break;
            // A link label lets the press through to its parent: it is still the link's click, and
            // its release must reach the label rather than a drag of the window.
            const auto* label =
                qobject_cast<const QLabel*>(FBackgroundControl->childAt(mouse->position().toPoint()));
            if (label && (label->textInteractionFlags() & Qt::LinksAccessibleByMouse)) break;
            // The press point is kept in the background's own coordinates; MouseMove maps it and
            // the pointer into the form, so the grabbed spot stays under the cursor.
            oldleft = static_cast<int>(std::lround(mouse->position().x()));
            oldtop = static_cast<int>(std::lround(mouse->position().y()));
            FFormPositionMode = fpmDragging;
            // The grab keeps move and release events coming to the background while the pointer is
            // outside it; the release case ends it with releaseMouse.
            FBackgroundControl->grabMouse();
            return true;
        }
        case QEvent::MouseMove: {
            if (FFormPositionMode != fpmDragging) break;
            auto* mouse = static_cast<QMouseEvent*>(event);
            const QPoint pointer = FBackgroundControl->mapTo(this, mouse->position().toPoint());
            const QPoint origin = FBackgroundControl->mapTo(this, QPoint(oldleft, oldtop));
            // Example: grab at (10,10), pointer now at (40,25) in form coordinates, window at
            // (100,100): wanted top-left is (130,115) before snapping.
            const QRect wanted(pos() + pointer - origin, size());
            const QScreen* screen = QGuiApplication::primaryScreen();
            const int screenWidth = screen ? screen->geometry().width() : wanted.right();
            const QRect work = FullScreenSizeRect();
            // The bottom limit is the work area's y plus height, so the window snaps above panels
            // rather than to the screen's bottom.
            move(SnapToEdges(wanted, screenWidth, work.y() + work.height()).topLeft());
            return true;
        }
        case QEvent::MouseButtonRelease:
            // A release with no drag, such as after a press on a link label, goes on to default
            // handling and reaches the label.
            if (FFormPositionMode == fpmNone) break;
            FFormPositionMode = fpmNone;
            FBackgroundControl->releaseMouse();
            return true;
        case QEvent::MouseButtonDblClick:
            // The double click is consumed for any button.
            BackgroundDoubleClicked();
            return true;
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace vela::ui
