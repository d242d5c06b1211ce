// Looks and pictures: a control's look is the dynamic property "look" that the style sheet
// (vela.qss) selects on; pictures are the SVG artwork compiled into the program's resources.
#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>

class QApplication;
class QLabel;
class QPushButton;
class QSvgWidget;
class QWidget;

namespace vela::ui {

// Registers the resources of this library (needed once, before the first window).
void InitUiResources();

// Applies the application style sheet vela.qss.
void ApplyStyleSheet(QApplication& app);

// Sets the control's look by name and has the style sheet redrawn for it.
void SetLook(QWidget* control, const QString& lookName);
QString LookOf(const QWidget* control);

// The header band every frameless dialog shares: the title (object name "lbHeader") at the left and
// the close button ("btnClose", 20 × 20) at the right, on the dialogs' blue band.
struct TDialogHeader {
    QWidget* band;
    QLabel* title;
    QPushButton* close;
};
TDialogHeader MakeDialogHeader(const QString& title, QWidget* parent);

// Loads an animated picture into the widget and lets it animate only while the widget is shown:
// a hidden animation would still wake the program every frame.
void LoadAnimation(QSvgWidget* widget, const QString& name);

// Draws the SVG resource stretched over the frame at each paint of it. A window-sized background
// kept as a picture (a style sheet's border-image) would hold megabytes while the window is hidden.
void PaintSvgBackground(QWidget* frame, const QString& resource);

// A named picture of the program ("EmptyUser", "Logo", ...) drawn at the given size.
QPixmap ResourcePicture(const QString& name, const QSize& size);

// A picture decoded from Base64 text; a null pixmap when the text is not a picture.
QPixmap PictureFromBase64(const QString& base64);

}  // namespace vela::ui
