// The screen region overlay.
#include "client/ui/ScreenRegionPicker.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace vela::ui {

namespace {

// The texts of this file, in one translation context.
struct TPickerTexts {
    // Gives tr() the context "vela::ui::TScreenRegionPicker" for the texts here.
    Q_DECLARE_TR_FUNCTIONS(vela::ui::TScreenRegionPicker)
};

// A drag shorter than this on either side is taken for a stray click, not a region.
constexpr int kMinSide = 4;

// The rectangle between two corners a drag went through, as wide as the drag moved.
QRect Spanned(const QPoint& a, const QPoint& b) {
    // Width and height are the plain differences, with no extra pixel. A drag from (10, 10) to
    // (14, 20) gives a 4 × 10 rectangle at (10, 10).
    return QRect(QPoint(qMin(a.x(), b.x()), qMin(a.y(), b.y())),
                 QSize(qAbs(a.x() - b.x()), qAbs(a.y() - b.y())));
}

}  // namespace

TScreenRegionPicker::TScreenRegionPicker(const QPixmap& shot, const QRect& screenGeometry, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), FShot(shot) {
    setObjectName(QStringLiteral("TScreenRegionPicker"));
    setWindowTitle(TPickerTexts::tr("Выделите область экрана"));
    setAccessibleName(windowTitle());
    // paintEvent covers the whole widget with the screenshot, so Qt need not clear the background
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::CrossCursor);
    // Strong focus lets the overlay receive Esc.
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(false);
    setGeometry(screenGeometry);
}

// Example: a 1920-wide overlay over a 3840-wide grab gives sx 2, so the area (100, 50, 200 × 100)
// becomes (200, 100, 400 × 200). Intersecting with the grab keeps the cut inside it, and a ratio
// of 1 makes the result's size equal its pixel count.
QPixmap TScreenRegionPicker::Cut(const QRect& area) const {
    // The grab may be in device pixels (a scaled screen): the overlay's rectangle is mapped onto it.
    const double sx = width() > 0 ? double(FShot.width()) / width() : 1.0;
    const double sy = height() > 0 ? double(FShot.height()) / height() : 1.0;
    const QRect pixels(qRound(area.x() * sx), qRound(area.y() * sy), qRound(area.width() * sx),
                       qRound(area.height() * sy));
    QPixmap part = FShot.copy(pixels.intersected(FShot.rect()));
    part.setDevicePixelRatio(1.0);
    return part;
}

void TScreenRegionPicker::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(rect(), FShot);
    // Everything but the selection is dimmed, so the user sees what will be sent.
    QRegion dim(rect());
    // With no selection, the whole overlay is dimmed.
    if (!FSelection.isEmpty()) dim = dim.subtracted(QRegion(FSelection));
    painter.setClipRegion(dim);
    painter.fillRect(rect(), QColor(0, 0, 0, 110));
    painter.setClipping(false);
    if (FSelection.isEmpty()) {
        const QString hint = TPickerTexts::tr("Выделите область мышью. Esc — отмена.");
        QFont font = painter.font();
        font.setPointSize(14);
        painter.setFont(font);
        const QRect box = painter.fontMetrics().boundingRect(hint).adjusted(-14, -8, 14, 8);
        const QRect placed(QPoint((width() - box.width()) / 2, 40), box.size());
        painter.fillRect(placed, QColor(0x12, 0x70, 0xB3, 230));
        painter.setPen(Qt::white);
        painter.drawText(placed, Qt::AlignCenter, hint);
        return;
    }
    painter.setPen(QPen(QColor(0xF2, 0x8C, 0x28), 2));
    painter.drawRect(FSelection.adjusted(-1, -1, 0, 0));
    // The label gives the size in grab pixels, which is the size that will be sent.
    const QSize size = Cut(FSelection).size();
    const QString label = QStringLiteral("%1 × %2").arg(size.width()).arg(size.height());
    const QRect box = painter.fontMetrics().boundingRect(label).adjusted(-6, -3, 6, 3);
    QPoint at = FSelection.topLeft() - QPoint(0, box.height() + 4);
    // The label sits above the selection, or inside its top-left corner when it would otherwise
    // leave the top of the screen.
    if (at.y() < 0) at = FSelection.topLeft() + QPoint(4, 4);
    const QRect placed(at, box.size());
    painter.fillRect(placed, QColor(0, 0, 0, 170));
    painter.setPen(Qt::white);
    painter.drawText(placed, Qt::AlignCenter, label);
}

void TScreenRegionPicker::mousePressEvent(QMouseEvent* event) {
    // A right click cancels at any time. A new left press drops the previous selection and starts
    // again.
    if (event->button() == Qt::RightButton) {
        Finish(false);
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    FDragging = true;
    FAnchor = event->position().toPoint();
    FSelection = QRect();
    update();
}

void TScreenRegionPicker::mouseMoveEvent(QMouseEvent* event) {
    // Mouse tracking is off, so moves normally arrive only while a button is held.
    if (!FDragging) return;
    FSelection = Spanned(FAnchor, event->position().toPoint()).intersected(rect());
    update();
}

void TScreenRegionPicker::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !FDragging) return;
    FDragging = false;
    FSelection = Spanned(FAnchor, event->position().toPoint()).intersected(rect());
    // Example: a 3 × 40 drag is taken for a click and cleared; 4 × 4 is the smallest size
    // accepted.
    if (FSelection.width() < kMinSide || FSelection.height() < kMinSide) {
        FSelection = QRect();  // a click: the user may drag again
        update();
        return;
    }
    Finish(true);
}

void TScreenRegionPicker::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        Finish(false);
        return;
    }
    QWidget::keyPressEvent(event);
}

void TScreenRegionPicker::Finish(bool chosen) {
    // FDone ensures only one signal is emitted, even if Esc, a right click and a release all
    // arrive. The overlay hides before the signal and deleteLater frees it afterwards, so holders
    // must not keep its pointer.
    if (FDone) return;
    FDone = true;
    const QPixmap part = chosen ? Cut(FSelection) : QPixmap();
    hide();
    if (chosen)
        emit RegionChosen(part);
    else
        emit Cancelled();
    deleteLater();
}

}  // namespace vela::ui
