#include "fingerprint_image.h"

#include <QBuffer>
#include <QImageReader>
#include <QtTest>

#include <vector>

using Pixels = QVector<QRgb>;

class TestImage : public QObject {
    Q_OBJECT

private slots:
    void pixels_data();
    void pixels();
    void rowsAreWidthLong();
    void refusedSizes_data();
    void refusedSizes();
    void sizeRules_data();
    void sizeRules();
    void pngRoundTrip();
    void pngOfEmptyImage();
};

static Pixels pixelsOf(const QImage &image) {
    Pixels out;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            out << image.pixel(x, y);
        }
    }
    return out;
}

void TestImage::pixels_data() {
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<int>("color");
    QTest::addColumn<int>("transparent");
    QTest::addColumn<Pixels>("expected"); // qRgba(red, green, blue, alpha)

    const QByteArray blackWhite("\x00\xff", 2);
    QTest::newRow("red opaque") << blackWhite << 1 << 0
                                << Pixels{qRgba(255, 0, 0, 255), qRgba(255, 255, 255, 255)};
    QTest::newRow("red transparent")
        << blackWhite << 1 << 1 << Pixels{qRgba(255, 0, 0, 255), qRgba(255, 255, 255, 0)};
    QTest::newRow("grey 128 opaque")
        << QByteArray("\x80") << 0 << 0 << Pixels{qRgba(128, 128, 128, 255)};
    QTest::newRow("grey 128 transparent")
        << QByteArray("\x80") << 0 << 1 << Pixels{qRgba(128, 128, 128, 127)};
    QTest::newRow("green") << QByteArray("\x10\xf0") << 2 << 0
                           << Pixels{qRgba(16, 255, 16, 255), qRgba(240, 255, 240, 255)};
    QTest::newRow("blue transparent") << QByteArray("\x10\xf0") << 3 << 1
                                      << Pixels{qRgba(16, 16, 255, 239), qRgba(240, 240, 255, 15)};
    QTest::newRow("colour 4 is grey")
        << QByteArray("\x10") << 4 << 0 << Pixels{qRgba(16, 16, 16, 255)};
    QTest::newRow("negative colour is grey")
        << QByteArray("\x10") << -1 << 0 << Pixels{qRgba(16, 16, 16, 255)};
    QTest::newRow("transparent 2 is opaque")
        << QByteArray("\x10") << 0 << 2 << Pixels{qRgba(16, 16, 16, 255)};
}

void TestImage::pixels() {
    QFETCH(QByteArray, raw);
    QFETCH(int, color);
    QFETCH(int, transparent);
    QFETCH(Pixels, expected);
    const auto *bytes = reinterpret_cast<const unsigned char *>(raw.constData());
    const QImage image = fingerprintImage(bytes, raw.size(), raw.size(), 1, color, transparent);
    QCOMPARE(image.format(), QImage::Format_ARGB32);
    QCOMPARE(image.size(), QSize(raw.size(), 1));
    QCOMPARE(pixelsOf(image), expected);
}

void TestImage::rowsAreWidthLong() {
    // 3 x 2 from a buffer of 8 bytes: the last two bytes are not pixels.
    const unsigned char raw[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const QImage image = fingerprintImage(raw, sizeof raw, 3, 2, 0, 0);
    QCOMPARE(image.size(), QSize(3, 2));
    Pixels expected;
    for (int g : {1, 2, 3, 4, 5, 6}) {
        expected << qRgba(g, g, g, 255);
    }
    QCOMPARE(pixelsOf(image), expected);
    // And the transposed shape reads the same bytes in other rows.
    QCOMPARE(fingerprintImage(raw, sizeof raw, 2, 3, 0, 0).pixel(0, 1), qRgba(3, 3, 3, 255));
}

void TestImage::refusedSizes_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("rawSize");
    QTest::newRow("zero width") << 0 << 10 << 98304;
    QTest::newRow("zero height") << 10 << 0 << 98304;
    QTest::newRow("negative width") << -4 << 10 << 98304;
    QTest::newRow("both negative") << -256 << -384 << 98304;
    QTest::newRow("one pixel over") << 257 << 384 << 98304;
    QTest::newRow("int overflow to zero") << 65536 << 65536 << 98304;
    QTest::newRow("int overflow to small") << 65537 << 65537 << 98304;
    QTest::newRow("huge") << std::numeric_limits<int>::max() << std::numeric_limits<int>::max()
                          << 98304;
    QTest::newRow("no buffer") << 1 << 1 << 0;
}

void TestImage::refusedSizes() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, rawSize);
    // The buffer is exactly rawSize bytes, so ASan reports any read past it.
    std::vector<unsigned char> raw(size_t(rawSize) + (rawSize == 0 ? 1 : 0), 0x55);
    QVERIFY(fingerprintImage(raw.data(), rawSize, width, height, 1, 1).isNull());
    QVERIFY(!rawImageFits(width, height, rawSize));
}

// Drawing needs both sides positive; fetching only needs the bytes to fit.
void TestImage::sizeRules_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("capacity");
    QTest::addColumn<bool>("drawn");   // rawImageFits
    QTest::addColumn<bool>("fetched"); // rawImageBytesFit
    const int max = std::numeric_limits<int>::max();
    QTest::newRow("exactly the buffer") << 256 << 384 << 98304 << true << true;
    QTest::newRow("one row over") << 256 << 385 << 98304 << false << false;
    QTest::newRow("one pixel") << 1 << 1 << 98304 << true << true;
    QTest::newRow("zero width") << 0 << 288 << 98304 << false << true;
    QTest::newRow("zero height") << 256 << 0 << 98304 << false << true;
    QTest::newRow("negative width") << -5 << 10 << 98304 << false << true;
    QTest::newRow("both negative, small") << -1 << -1 << 98304 << false << true;
    QTest::newRow("both negative, large") << -1000 << -1000 << 98304 << false << false;
    QTest::newRow("wraps to 0 in 32 bits") << 65536 << 65536 << 98304 << false << false;
    QTest::newRow("huge") << max << max << 98304 << false << false;
    QTest::newRow("no buffer") << 1 << 1 << 0 << false << false;
}

void TestImage::sizeRules() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, capacity);
    QFETCH(bool, drawn);
    QFETCH(bool, fetched);
    QCOMPARE(rawImageFits(width, height, capacity), drawn);
    QCOMPARE(rawImageBytesFit(width, height, capacity), fetched);
}

void TestImage::pngRoundTrip() {
    // The largest picture the service's buffer holds, full size and pixels intact.
    const int width = 256;
    const int height = 384;
    std::vector<unsigned char> raw(size_t(width) * height);
    for (size_t i = 0; i < raw.size(); ++i) {
        raw[i] = static_cast<unsigned char>((i * 7) ^ (i >> 8));
    }
    QVERIFY(rawImageFits(width, height, int(raw.size())));
    const QImage image = fingerprintImage(raw.data(), int(raw.size()), width, height, 2, 1);
    QVERIFY(!image.isNull());
    const QByteArray png = pngBytes(image);
    QVERIFY(png.startsWith("\x89PNG\r\n\x1a\n"));
    QImage decoded;
    QVERIFY(decoded.loadFromData(png, "PNG"));
    QCOMPARE(decoded.size(), QSize(width, height));
    QVERIFY(decoded.hasAlphaChannel());
    QCOMPARE(decoded.convertToFormat(QImage::Format_ARGB32), image);
}

void TestImage::pngOfEmptyImage() {
    QVERIFY(pngBytes(QImage()).isEmpty());
}

QTEST_APPLESS_MAIN(TestImage)
#include "tst_parts_image.moc"
