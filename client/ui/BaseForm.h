// TBaseForm: a borderless window moved by dragging its background picture, snapping to the
// screen edges on the way.
#pragma once

#include <QPoint>
#include <QRect>
#include <QWidget>

namespace vela::ui {

enum TFormPositionMode { fpmNone, fpmDragging, fpmLeftSize, fpmRightSize, fpmTopSize, fpmBottomSize };

// Distance in pixels within which a dragged window jumps to a screen edge.
inline constexpr int kSnapDistance = 15;

// Where a window dragged to `rect` ends up: its left edge snaps to 0, its top to 0, its right edge
// to the screen width and its bottom edge to the work area's height, each within kSnapDistance.
QRect SnapToEdges(const QRect& rect, int screenWidth, int workAreaHeight);

// The desktop area without panels, read once per process.
QRect FullScreenSizeRect();

class TBaseForm : public QWidget {
    Q_OBJECT
public:
    explicit TBaseForm(QWidget* parent = nullptr, Qt::WindowFlags extraFlags = {});

    // The background control whose mouse events move the window, and the resize limits.
    void SetFormParams(QWidget* background, int minWidth, int minHeight, int maxWidth);
    TFormPositionMode FormPositionMode() const { return FFormPositionMode; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // A double click on the background; nothing by default.
    virtual void BackgroundDoubleClicked() {}

private:
    QWidget* FBackgroundControl = nullptr;
    int oldleft = 0;
    int oldtop = 0;
    TFormPositionMode FFormPositionMode = fpmNone;
    int FFormMinWidth = 0;
    int FFormMaxWidth = 0;
    int FFormMinHeight = 0;
};

}  // namespace vela::ui
