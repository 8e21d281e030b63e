// Renders the application's icon (packaging/linux/icons/hicolor/scalable/apps/vorel.svg) into the
// PNG sizes of the hicolor theme, beside it: hicolor/<n>x<n>/apps/vorel.png. The output is the
// same on every run; scripts/make-app-icons.sh builds and runs this.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

int main(int argc, char** argv) {
    // Set before QGuiApplication is constructed, which picks its platform then; offscreen needs no
    // display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: render_app_icons <hicolor folder>\n");
        return 2;
    }
    const QDir hicolor(QString::fromLocal8Bit(argv[1]));
    QSvgRenderer svg(hicolor.filePath(QStringLiteral("scalable/apps/vorel.svg")));
    if (!svg.isValid()) {
        std::fprintf(stderr, "cannot read the scalable icon under %s\n", argv[1]);
        return 1;
    }
    for (const int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
        // Premultiplied alpha is the format QPainter composes in; the copy that is saved is
        // converted to straight alpha, as PNG stores it.
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // Without a target rectangle the drawing fills the whole image, so each size is rendered
        // from the vectors and not scaled from another size.
        svg.render(&painter);
        painter.end();
        // One arg() fills both places: 48 gives "48x48/apps".
        const QString folder = hicolor.filePath(QStringLiteral("%1x%1/apps").arg(size));
        if (!QDir().mkpath(folder) ||
            !image.convertToFormat(QImage::Format_ARGB32).save(folder + QStringLiteral("/vorel.png"), "PNG")) {
            // The first size that cannot be written ends the run, leaving the smaller ones in
            // place.
            std::fprintf(stderr, "cannot write %s/vorel.png\n", qPrintable(folder));
            return 1;
        }
    }
    std::printf("icons written under %s\n", qPrintable(hicolor.path()));
    return 0;
}
