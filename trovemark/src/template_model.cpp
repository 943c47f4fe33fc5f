#include "template_model.h"

#include "int_math.h"

#include <cstring>

namespace trovemark {

namespace {

constexpr int kFormatByte = 3;
constexpr int kAreaWords = 17;
constexpr int kAreaBitsPerWord = 15; // bit 0 of every word is unused
constexpr int kQualityReach = 15;    // a minutia informs the blocks within -15..+16 pixels

uint32_t ReadBigEndian32(const unsigned char *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

Minutia DecodeMinutia(const unsigned char *record) {
    const uint32_t w = ReadBigEndian32(record);
    Minutia m;
    m.x = static_cast<int32_t>((w >> 23) & 0x1FF);
    m.y = static_cast<int32_t>((w >> 14) & 0x1FF);
    m.angle = static_cast<int32_t>((w >> 5) & 0x1FF);
    m.quality = static_cast<uint8_t>((w >> 1) & 0xF);
    m.type = static_cast<uint8_t>(w & 1);
    return m;
}

bool OnPicture(const Minutia &m) {
    return m.x < kPictureWidth && m.y < kPictureHeight && m.angle < kAngleRange;
}

} // namespace

int DecodeTemplate(const unsigned char *bytes, TemplateModel &model) {
    if (bytes[0] != kFormatByte) {
        return kDecodeBadFormat;
    }
    int32_t count = static_cast<int8_t>(bytes[3]);
    if (count > kMaxStoredMinutiae || count <= 0) {
        return kDecodeBadCount;
    }
    if (count > kMaxUsedMinutiae) {
        count = kMaxUsedMinutiae;
    }
    model.count = count;
    model.overallQuality = bytes[2];
    for (int i = 0; i < count; ++i) {
        const Minutia m = DecodeMinutia(bytes + kTemplateHeaderSize + kMinutiaRecordSize * i);
        // Later stages index tables with coordinate differences and angles.
        if (!OnPicture(m)) {
            return kDecodeBadValue;
        }
        model.minutiae[i] = m;
    }
    model.referencePoints.x1 = 2 * bytes[40];
    model.referencePoints.y1 = 2 * bytes[41];
    model.referencePoints.x2 = 2 * bytes[42];
    model.referencePoints.y2 = 2 * bytes[43];
    model.width = kPictureWidth;
    model.height = kPictureHeight;
    BuildAreaMask(bytes, model);
    BuildBlockQuality(model);
    return kDecodeOk;
}

void BuildAreaMask(const unsigned char *bytes, TemplateModel &model) {
    std::memset(model.areaMask, 1, sizeof model.areaMask);
    for (int i = 0; i < kAreaWords; ++i) {
        const unsigned word = (unsigned{bytes[6 + 2 * i]} << 8) | bytes[7 + 2 * i];
        // One bit covers two rows and two columns: build the row once, copy it.
        uint8_t *row = model.areaMask + (2 * i + 1) * kAreaMaskColumns;
        for (int k = 0; k < kAreaBitsPerWord; ++k) {
            const uint8_t b = static_cast<uint8_t>((word >> (15 - k)) & 1);
            row[2 * k + 1] = b;
            row[2 * k + 2] = b;
        }
        std::memcpy(row + kAreaMaskColumns + 1, row + 1, 2 * kAreaBitsPerWord);
    }
}

void BuildBlockQuality(TemplateModel &model) {
    int32_t sum[kBlockRows * kBlockColumns] = {};
    uint8_t count[kBlockRows * kBlockColumns] = {};
    for (int i = 0; i < model.count; ++i) {
        const Minutia &m = model.minutiae[i];
        const int32_t x0 = Max(m.x - kQualityReach, 0);
        const int32_t x1 = Min(m.x + kQualityReach + 1, kPictureWidth - 1);
        const int32_t y0 = Max(m.y - kQualityReach, 0);
        const int32_t y1 = Min(m.y + kQualityReach + 1, kPictureHeight - 1);
        for (int32_t r = y0 >> 4; r <= y1 >> 4; ++r) {
            for (int32_t c = x0 >> 4; c <= x1 >> 4; ++c) {
                sum[r * kBlockColumns + c] += m.quality;
                ++count[r * kBlockColumns + c];
            }
        }
    }
    // Kept in 8 unsigned bits: a very low overall quality wraps to 255.
    const uint8_t fallback =
        static_cast<uint8_t>(model.overallQuality / kFallbackQualityDivisor - 1);
    std::memset(model.blockQuality, fallback, sizeof model.blockQuality);
    for (int r = 0; r < kBlockRows; ++r) {
        const uint8_t *topLeftCells = model.areaMask + 2 * r * kAreaMaskColumns;
        for (int c = 0; c < kBlockColumns; ++c) {
            const int block = r * kBlockColumns + c;
            if (count[block] != 0 && topLeftCells[2 * c] != 1) {
                model.blockQuality[block] = static_cast<uint8_t>(sum[block] / count[block]);
            }
        }
    }
}

void CentreFirst(TemplateModel &model) {
    Minutia reordered[kMaxStoredMinutiae];
    int n = 0;
    const int32_t cx = kPictureWidth / 2;
    const int32_t cy = kPictureHeight / 2;
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < model.count; ++i) {
            const Minutia &m = model.minutiae[i];
            const bool central =
                Abs(m.x - cx) <= kCentralWindowHalf && Abs(m.y - cy) <= kCentralWindowHalf;
            if (central == (pass == 0)) {
                reordered[n++] = m;
            }
        }
    }
    std::memcpy(model.minutiae, reordered, sizeof(Minutia) * static_cast<size_t>(n));
}

} // namespace trovemark
