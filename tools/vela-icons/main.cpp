// vela-icons SVG FOLDER NAME SIZE...: writes FOLDER/<size>x<size>/apps/NAME.png for each size, the
// SVG drawn to fill the square with antialiasing on a transparent background.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

// Exit status 2 means bad usage or a bad size, and 1 means the SVG could not be read or a file
// could not be written. Sizes are handled in order, so a bad size or a failed write stops the run
// after the earlier sizes are already on disk.
int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 5) {
        std::fprintf(stderr, "usage: vela-icons SVG FOLDER NAME SIZE...\n");
        return 2;
    }
    QSvgRenderer svg(args[1]);
    if (!svg.isValid()) {
        std::fprintf(stderr, "vela-icons: cannot read %s\n", qPrintable(args[1]));
        return 1;
    }
    // Every argument from the fifth on is a size. For example, "vela-icons a.svg out app 16 32"
    // writes out/16x16/apps/app.png and then out/32x32/apps/app.png.
    for (const QString& text : args.mid(4)) {
        bool ok = false;
        const int size = text.toInt(&ok);
        if (!ok || size <= 0 || size > 1024) {
            std::fprintf(stderr, "vela-icons: not a size: %s\n", qPrintable(text));
            return 2;
        }
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(args[2]).arg(size);
        QImage image(size, size, QImage::Format_ARGB32);
        // A new QImage's pixels are uninitialised, so they are cleared before drawing, or the
        // corners outside the shape would hold garbage.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // With no target rectangle the renderer scales the SVG to the painter's whole device, here
        // the square image.
        svg.render(&painter);
        // The painter is ended so the drawing is complete before the image is saved.
        painter.end();
        if (!QDir().mkpath(folder) || !image.save(folder + QLatin1Char('/') + args[3] + ".png", "PNG")) {
            std::fprintf(stderr, "vela-icons: cannot write into %s\n", qPrintable(folder));
            return 1;
        }
    }
    return 0;
}
