// Looks, style sheet and pictures.
#include "client/ui/Looks.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPixmapCache>
#include <QPushButton>
#include <QStyle>
#include <QSvgRenderer>
#include <QSvgWidget>
#include <QWidget>

static void InitVelaUiQrc() {
    Q_INIT_RESOURCE(vela_ui);
}

namespace vela::ui {

namespace {

const char kLookProperty[] = "look";
const int kAnimationFps = 30;

// Runs the picture's animation while the widget is shown, stops its timer while it is hidden.
class TAnimationPause : public QObject {
public:
    explicit TAnimationPause(QSvgWidget* widget) : QObject(widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show || event->type() == QEvent::Hide)
            Run(static_cast<QSvgWidget*>(watched), event->type() == QEvent::Show);
        return false;
    }
    // The renderer starts or stops its frame timer only when it loads a picture: load it again.
    static void Run(QSvgWidget* widget, bool running) {
        const int fps = running ? kAnimationFps : 0;
        if (widget->renderer()->framesPerSecond() == fps) return;
        widget->renderer()->setFramesPerSecond(fps);
        widget->load(widget->property("velaAnimation").toString());
    }
};

// Paints its SVG over the watched widget before the widget paints itself.
class TSvgBackground : public QObject {
public:
    TSvgBackground(QWidget* frame, const QString& resource) : QObject(frame), FRenderer(resource) {
        frame->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            auto* frame = static_cast<QWidget*>(watched);
            QPainter painter(frame);
            FRenderer.render(&painter, QRectF(frame->rect()));
        }
        return false;
    }

private:
    QSvgRenderer FRenderer;
};

}  // namespace

void PaintSvgBackground(QWidget* frame, const QString& resource) {
    new TSvgBackground(frame, resource);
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

TDialogHeader MakeDialogHeader(const QString& title, QWidget* parent) {
    TDialogHeader header;
    header.band = new QWidget(parent);
    header.band->setObjectName(QStringLiteral("vela_dialog_header"));
    header.band->setFixedHeight(40);
    auto* row = new QHBoxLayout(header.band);
    row->setContentsMargins(12, 0, 10, 0);
    header.title = new QLabel(title, header.band);
    header.title->setObjectName(QStringLiteral("lbHeader"));
    header.close = new QPushButton(QStringLiteral("✕"), header.band);
    header.close->setObjectName(QStringLiteral("btnClose"));
    header.close->setFixedSize(20, 20);
    header.close->setAccessibleName(QCoreApplication::translate("vela::ui::TAccountDialog", "Закрыть"));
    header.close->setAutoDefault(false);
    row->addWidget(header.title);
    row->addStretch();
    row->addWidget(header.close);
    return header;
}

void LoadAnimation(QSvgWidget* widget, const QString& name) {
    InitUiResources();
    widget->setProperty("velaAnimation", QStringLiteral(":/vela/%1.svg").arg(name));
    widget->renderer()->setFramesPerSecond(0);  // nothing runs until the widget shows
    widget->load(widget->property("velaAnimation").toString());
    if (!widget->property("velaAnimationPaused").toBool()) {
        widget->setProperty("velaAnimationPaused", true);
        new TAnimationPause(widget);
    }
    TAnimationPause::Run(widget, widget->isVisible());
}

QPixmap ResourcePicture(const QString& name, const QSize& size) {
    // Drawn once per name and size: the banner asks for its placeholder photo on every status change,
    // and drawing an SVG with text lays the text out each time.
    const QString key = QStringLiteral("vela:%1:%2x%3").arg(name).arg(size.width()).arg(size.height());
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) return pixmap;
    InitUiResources();
    QSvgRenderer renderer(QStringLiteral(":/vela/%1.svg").arg(name));
    pixmap = QPixmap(size);
    pixmap.fill(Qt::transparent);
    if (!renderer.isValid()) return pixmap;
    {
        QPainter painter(&pixmap);
        renderer.render(&painter);
    }
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

QPixmap PictureFromBase64(const QString& base64) {
    QPixmap pixmap;
    pixmap.loadFromData(QByteArray::fromBase64(base64.toLatin1()));
    return pixmap;
}

}  // namespace vela::ui
