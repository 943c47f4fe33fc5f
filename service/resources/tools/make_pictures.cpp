// Draws the service's pictures. Run once by hand and commit the output:
//   make_pictures <service/resources/images>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>
#include <cstdio>

namespace {

// A loop-pattern fingertip: nested arches that turn down into the finger's
// sides, clipped to an oval, with a few ridge breaks so it reads as a print.
void drawFingerprint(QPainter &p, const QRectF &box, qreal penWidth, int ridges) {
    const QPointF centre(box.center().x(), box.top() + box.height() * 0.42);
    QPainterPath tip;
    tip.addEllipse(box);
    p.save();
    p.setClipPath(tip);
    p.setBrush(Qt::NoBrush);

    const qreal step = box.width() / (2.0 * ridges + 1.5);
    for (int i = 0; i < ridges; ++i) {
        const qreal rx = step * (i + 0.8);
        const qreal ry = rx * 1.25;
        QPainterPath ridge;
        ridge.moveTo(centre.x() - rx, box.bottom());
        ridge.lineTo(centre.x() - rx, centre.y());
        ridge.arcTo(QRectF(centre.x() - rx, centre.y() - ry, 2 * rx, 2 * ry), 180, -180);
        ridge.lineTo(centre.x() + rx, box.bottom());

        QPen pen(Qt::black, penWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        if (i % 3 == 2) {
            // Break every third ridge once, at a place that moves round the loop.
            const qreal length = ridge.length();
            const qreal gap = penWidth * 3.0;
            const qreal at = length * (0.25 + 0.15 * (i % 4));
            pen.setDashPattern({at / penWidth, gap / penWidth, length / penWidth, 1.0});
        }
        p.setPen(pen);
        p.drawPath(ridge);
    }
    p.restore();
}

bool save(const QImage &image, const QString &path, const char *format, int quality = -1) {
    if (!image.save(path, format, quality)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

QImage fingerprintIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size / 128.0;
    drawFingerprint(p, QRectF(22 * s, 6 * s, 84 * s, 116 * s), 3.2 * s, 8);
    // The scan line of the reader, across the whole picture.
    p.setPen(QPen(Qt::black, 5 * s, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(4 * s, 66 * s), QPointF(124 * s, 66 * s));
    return image;
}

QImage quitPicture() {
    QImage image(156, 178, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF square(4, 15, 148, 148);
    p.fillRect(square, QColor(0xf2, 0x8c, 0x1c));
    p.setPen(QPen(Qt::black, 20, Qt::SolidLine, Qt::RoundCap));
    const QRectF cross = square.adjusted(30, 30, -30, -30);
    p.drawLine(cross.topLeft(), cross.bottomRight());
    p.drawLine(cross.topRight(), cross.bottomLeft());
    return image;
}

QImage samplePicture() {
    QImage image(512, 512, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    drawFingerprint(p, QRectF(106, 26, 300, 460), 5.0, 16);
    return image;
}

} // namespace

int main(int argc, char *argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_pictures <output folder>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]) + QLatin1Char('/');
    bool ok = save(fingerprintIcon(128), out + "fingerprint.png", "PNG");
    ok = save(quitPicture(), out + "bad.png", "PNG") && ok;
    ok = save(samplePicture(), out + "default.jpg", "JPEG", 90) && ok;
    ok = save(fingerprintIcon(64), out + "quenlith.ico", "ICO") && ok;
    return ok ? 0 : 1;
}
