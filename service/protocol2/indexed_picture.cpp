/*
 * Builds an indexed picture by running a ramp of all 256 greys through fingerprintImage once and
 * using the result as the colour table, so the raw bytes become pixel indices unchanged.
 */
#include "protocol2/indexed_picture.h"

#include "fingerprint_image.h"

#include <QVector>

#include <cstdint>
#include <cstring>

QImage indexedFingerprintImage(const unsigned char *raw, int rawSize, int width, int height,
                               int imageColor, int imageTransparent) {
    if (raw == nullptr || !rawImageFits(width, height, rawSize)) {
        return QImage();
    }
    // The colour of each grey value comes from protocol 1's own rule, so the
    // two pictures cannot drift apart.
    unsigned char ramp[256];
    for (int g = 0; g < 256; ++g) {
        ramp[g] = static_cast<unsigned char>(g);
    }
    const QImage rule = fingerprintImage(ramp, 256, 256, 1, imageColor, imageTransparent);
    QVector<QRgb> table(256);
    for (int g = 0; g < 256; ++g) {
        table[g] = rule.pixel(g, 0);
    }
    QImage image(width, height, QImage::Format_Indexed8);
    if (image.isNull()) {
        return image;
    }
    image.setColorTable(table);
    // Rows are copied one at a time because QImage pads each scan line to a multiple of four
    // bytes: width 90 takes 92.
    for (int y = 0; y < height; ++y) {
        std::memcpy(image.scanLine(y), raw + std::int64_t(y) * width, std::size_t(width));
    }
    return image;
}
