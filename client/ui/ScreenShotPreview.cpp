// The screenshot preview.
#include "client/ui/ScreenShotPreview.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "client/ui/ChatShared.h"

namespace vela::ui {

using namespace chat;

// The full picture stays in FShot, so FitImage always rescales from the original and never from a
// copy it has already shrunk. Filters on the label, the scroll area and its viewport send both
// drag scrolling and refitting on resize through eventFilter.
TfmScreenShot::TfmScreenShot(const QPixmap& shot, QWidget* parent) : QDialog(parent), FShot(shot) {
    setObjectName(QStringLiteral("TfmScreenShot"));
    setWindowTitle(TChatTexts::tr("Предварительный просмотр снимка экрана"));
    setAccessibleName(windowTitle());
    resize(790, 640);
    auto* layout = new QVBoxLayout(this);
    FScroll = new QScrollArea(this);
    FImage = new QLabel(FScroll);
    FImage->setAlignment(Qt::AlignCenter);
    // Shown at full size first; the first resize of the scroll area or viewport runs FitImage,
    // which puts in a scaled copy when the picture does not fit.
    FImage->setPixmap(shot);
    FImage->setCursor(Qt::OpenHandCursor);
    FImage->installEventFilter(this);
    FScroll->installEventFilter(this);
    FScroll->viewport()->installEventFilter(this);  // also told when the frame's width changes
    FScroll->setWidget(FImage);
    FScroll->setAlignment(Qt::AlignCenter);  // a small region sits in the middle, not in a corner
    FScroll->setAccessibleName(TChatTexts::tr("Снимок экрана"));
    layout->addWidget(FScroll, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    FSend = new QPushButton(TChatTexts::tr("Отправить"), this);
    FSend->setAccessibleName(FSend->text());
    FSend->setDefault(true);
    auto* cancel = new QPushButton(TChatTexts::tr("Отмена"), this);
    cancel->setAccessibleName(cancel->text());
    buttons->addWidget(FSend);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(FSend, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// A 1920x1080 shot in a room of 800x600 scales to 800x450, which boundedTo keeps. A 400x300 shot
// scales up to 800x600, and boundedTo cuts that back to 400x300, the original size, so the
// unscaled picture is used.
void TfmScreenShot::FitImage() {
    // The room without the scroll bars: a fitted picture needs none.
    QSize room = FScroll->viewport()->size();
    // The bars' sizes are added back, so the room is measured as it would be without them.
    if (FScroll->verticalScrollBar()->isVisible()) room.rwidth() += FScroll->verticalScrollBar()->width();
    if (FScroll->horizontalScrollBar()->isVisible())
        room.rheight() += FScroll->horizontalScrollBar()->height();
    // There is nothing to fit for a null picture or an empty viewport, for example before the
    // dialog is shown.
    if (FShot.isNull() || room.isEmpty()) return;
    const QSize shown = FShot.size().boundedTo(FShot.size().scaled(room, Qt::KeepAspectRatio));
    // Skips rescaling when the size has not changed, as when the scroll area and the viewport both
    // report the same resize.
    if (FImage->pixmap().size() == shown) return;
    FImage->setPixmap(
        shown == FShot.size() ? FShot : FShot.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    FImage->resize(shown);
}

bool TfmScreenShot::eventFilter(QObject* watched, QEvent* event) {
    // Resizes refit the picture, but the event still goes on below and is never consumed.
    if ((watched == FScroll || watched == FScroll->viewport()) && event->type() == QEvent::Resize) FitImage();
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
        return QDialog::eventFilter(watched, event);
    auto* mouse = static_cast<QMouseEvent*>(event);
    switch (type) {
        case QEvent::MouseButtonPress:
            if (mouse->button() == Qt::LeftButton) {
                FDragging = true;
                // Global coordinates are used because scrolling moves the label under the cursor,
                // which would shift its local positions at every step.
                FDragStart = mouse->globalPosition().toPoint();
            }
            break;
        case QEvent::MouseMove:
            if (FDragging) {
                // The anchor moves on each event, so each delta is only the step since the last
                // move. Moving the cursor 10 px right lowers the horizontal value by 10, and the
                // picture follows the hand.
                const QPoint delta = mouse->globalPosition().toPoint() - FDragStart;
                FDragStart = mouse->globalPosition().toPoint();
                FScroll->horizontalScrollBar()->setValue(FScroll->horizontalScrollBar()->value() - delta.x());
                FScroll->verticalScrollBar()->setValue(FScroll->verticalScrollBar()->value() - delta.y());
            }
            break;
        case QEvent::MouseButtonRelease:
            // A release of any button ends the drag, not only the left one.
            FDragging = false;
            break;
        default:
            break;
    }
    // Mouse events are only observed here, never filtered out.
    return QDialog::eventFilter(watched, event);
}

}  // namespace vela::ui
