// TfmScreenShot: the preview of a screenshot before it is sent.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QPoint>

class QLabel;
class QPushButton;
class QScrollArea;

namespace vela::ui {

// The preview of a screenshot before it is sent; the image can be dragged with the left button.
class TfmScreenShot : public QDialog {
    Q_OBJECT
public:
    explicit TfmScreenShot(const QPixmap& shot, QWidget* parent = nullptr);
    QPushButton* SendButton() const { return FSend; }
    QScrollArea* Scroll() const { return FScroll; }
    QLabel* Image() const { return FImage; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A picture larger than the box is shown whole, scaled down to fit; a smaller one as it is.
    void FitImage();
    QPixmap FShot;
    QLabel* FImage;
    QScrollArea* FScroll;
    QPushButton* FSend;
    QPoint FDragStart;
    bool FDragging = false;
};

}  // namespace vela::ui
