// Looks, style sheet and pictures.
#include "client/ui/Looks.h"

#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QSvgRenderer>
#include <QWidget>

static void InitVelaUiQrc() {
    Q_INIT_RESOURCE(vela_ui);
}

namespace vela::ui {

namespace {
const char kLookProperty[] = "look";
}

void InitUiResources() {
    static bool done = false;
    if (done) return;
    done = true;
    InitVelaUiQrc();
}

void ApplyStyleSheet(QApplication& app) {
    InitUiResources();
    QFile qss(QStringLiteral(":/vela/vela.qss"));
    if (qss.open(QIODevice::ReadOnly)) app.setStyleSheet(QString::fromUtf8(qss.readAll()));
    // Links inside label texts take their colour from the palette, which a style sheet cannot set:
    // the project's link colour, as the sheet gives its link labels.
    QPalette palette = app.palette();
    palette.setColor(QPalette::Link, QColor(0x12, 0x70, 0xB3));
    palette.setColor(QPalette::LinkVisited, QColor(0x12, 0x70, 0xB3));
    app.setPalette(palette);
}

void SetLook(QWidget* control, const QString& lookName) {
    if (!control || control->property(kLookProperty).toString() == lookName) return;
    control->setProperty(kLookProperty, lookName);
    control->style()->unpolish(control);
    control->style()->polish(control);
    control->update();
}

QString LookOf(const QWidget* control) {
    return control ? control->property(kLookProperty).toString() : QString();
}

QPixmap ResourcePicture(const QString& name, const QSize& size) {
    InitUiResources();
    QSvgRenderer renderer(QStringLiteral(":/vela/%1.svg").arg(name));
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    if (!renderer.isValid()) return pixmap;
    QPainter painter(&pixmap);
    renderer.render(&painter);
    return pixmap;
}

QPixmap PictureFromBase64(const QString& base64) {
    QPixmap pixmap;
    pixmap.loadFromData(QByteArray::fromBase64(base64.toLatin1()));
    return pixmap;
}

}  // namespace vela::ui
