// TScreenRegionPicker: a full-screen overlay showing a frozen picture of the screen, on which the
// user drags a rectangle with the left button to choose the part to send. Esc (or the right button)
// cancels. The chosen part is cut from the frozen picture in its own pixels.
#pragma once

#include <QPixmap>
#include <QRect>
#include <QWidget>

namespace vela::ui {

class TScreenRegionPicker : public QWidget {
    Q_OBJECT
public:
    // `shot` is the whole screen as grabbed; `screenGeometry` is where the overlay is placed.
    TScreenRegionPicker(const QPixmap& shot, const QRect& screenGeometry, QWidget* parent = nullptr);

    // The selection in the overlay's coordinates (empty until the user drags).
    QRect Selection() const { return FSelection; }
    // The part of the frozen picture under a rectangle of the overlay.
    QPixmap Cut(const QRect& area) const;

signals:
    void RegionChosen(const QPixmap& part);
    void Cancelled();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Finish(bool chosen);

    QPixmap FShot;
    QPoint FAnchor;
    QRect FSelection;
    bool FDragging = false;
    bool FDone = false;
};

}  // namespace vela::ui
