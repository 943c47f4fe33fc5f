// Input: width and height as 32-bit little-endian integers, one colour byte,
// one transparency byte, then the raw grey bytes. The raw buffer is exactly
// the remaining bytes on the heap, so ASan catches any read past it.
#include "fingerprint_image.h"
#include "../fuzz_check.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::int32_t readInt32(const uint8_t *p) {
    std::uint32_t v = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                      std::uint32_t(p[3]) << 24;
    std::int32_t out;
    std::memcpy(&out, &v, sizeof out);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 10) {
        return 0;
    }
    const int width = readInt32(data);
    const int height = readInt32(data + 4);
    // Colours and transparency outside 0..3 and 0..1 are part of the input space.
    const int color = static_cast<int8_t>(data[8]);
    const int transparent = static_cast<int8_t>(data[9]);
    std::vector<unsigned char> raw(data + 10, data + size);
    const int rawSize = static_cast<int>(raw.size());

    const QImage image = fingerprintImage(raw.empty() ? nullptr : raw.data(), rawSize, width,
                                          height, color, transparent);
    check(image.isNull() == !(raw.size() > 0 && rawImageFits(width, height, rawSize)));
    // Drawing is fetching narrowed to positive sides, so nothing drawn was fetched past the end.
    check(rawImageFits(width, height, rawSize) ==
          (width > 0 && height > 0 && rawImageBytesFit(width, height, rawSize)));
    if (image.isNull()) {
        check(pngBytes(image).isEmpty());
        return 0;
    }
    check(image.width() == width && image.height() == height);
    check(image.format() == QImage::Format_ARGB32);
    const QRgb last = image.pixel(width - 1, height - 1);
    const int g = raw[std::size_t(height - 1) * std::size_t(width) + std::size_t(width - 1)];
    check(qAlpha(last) == (transparent == 1 ? 255 - g : 255));

    QImage decoded;
    check(decoded.loadFromData(pngBytes(image), "PNG"));
    check(decoded.convertToFormat(QImage::Format_ARGB32) == image);
    return 0;
}
