#include "fingerprint_image.h"

#include <QBuffer>

#include <cstdint>

bool rawImageBytesFit(int width, int height, int capacity) {
    // 64-bit product: width and height come from the device library.
    return std::int64_t(width) * std::int64_t(height) <= capacity;
}

bool rawImageFits(int width, int height, int capacity) {
    return width > 0 && height > 0 && rawImageBytesFit(width, height, capacity);
}

QImage fingerprintImage(const unsigned char *raw, int rawSize, int width, int height,
                        int imageColor, int imageTransparent) {
    if (raw == nullptr || !rawImageFits(width, height, rawSize)) {
        return QImage();
    }
    QImage image(width, height, QImage::Format_ARGB32);
    if (image.isNull()) {
        return image;
    }
    for (int y = 0; y < height; ++y) {
        const unsigned char *row = raw + std::int64_t(y) * width;
        auto *out = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int g = row[x];
            const int alpha = imageTransparent == 1 ? 255 - g : 255;
            int red = g;
            int green = g;
            int blue = g;
            switch (imageColor) {
            case 1:
                red = 255;
                break;
            case 2:
                green = 255;
                break;
            case 3:
                blue = 255;
                break;
            default:
                break;
            }
            out[x] = qRgba(red, green, blue, alpha);
        }
    }
    return image;
}

QByteArray pngBytes(const QImage &image) {
    QByteArray bytes;
    if (image.isNull()) {
        return bytes;
    }
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadWrite);
    image.save(&buffer, "PNG", -1);
    buffer.close();
    return bytes;
}
