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

namespace {

// The eight cells of four area bits, each bit written twice, highest first.
struct NibbleCells {
    uint8_t cells[16][8];
};

constexpr NibbleCells MakeNibbleCells() {
    NibbleCells t{};
    for (int n = 0; n < 16; ++n) {
        for (int k = 0; k < 4; ++k) {
            const uint8_t b = static_cast<uint8_t>((n >> (3 - k)) & 1);
            t.cells[n][2 * k] = b;
            t.cells[n][2 * k + 1] = b;
        }
    }
    return t;
}

constexpr NibbleCells kNibbleCells = MakeNibbleCells();

} // namespace

void BuildAreaMask(const unsigned char *bytes, TemplateModel &model) {
    std::memset(model.areaMask, 1, sizeof model.areaMask);
    for (int i = 0; i < kAreaWords; ++i) {
        const unsigned word = (unsigned{bytes[6 + 2 * i]} << 8) | bytes[7 + 2 * i];
        // One bit covers two rows and two columns: build the row a nibble at a
        // time, copy it.
        uint8_t *row = model.areaMask + (2 * i + 1) * kAreaMaskColumns;
        for (int n = 0; n < 4; ++n) {
            std::memcpy(row + 1 + 8 * n, kNibbleCells.cells[(word >> (12 - 4 * n)) & 15], 8);
        }
        // The last nibble's unused bit 0 landed on the ring cells.
        row[kAreaMaskColumns - 1] = 1;
        row[kAreaMaskColumns] = 1;
        std::memcpy(row + kAreaMaskColumns + 1, row + 1, 2 * kAreaBitsPerWord);
    }
}

void BuildBlockQuality(TemplateModel &model) {
    // Count in the high half, quality sum (at most 25 x 15) in the low. A
    // minutia reaches 32 pixels, so at most 3 x 3 blocks: all nine are added
    // to, with zero where the reach ends, into spare rows and columns at the
    // edges.
    constexpr int kSpareRows = 3;
    uint32_t countAndSum[(kBlockRows + kSpareRows) * kBlockColumns] = {};
    uint32_t reached[kBlockRows + kSpareRows] = {}; // columns reached per block row
    for (int i = 0; i < model.count; ++i) {
        const Minutia &m = model.minutiae[i];
        const int32_t c0 = Max(m.x - kQualityReach, 0) >> 4;
        const int32_t c1 = Min(m.x + kQualityReach + 1, kPictureWidth - 1) >> 4;
        const int32_t r0 = Max(m.y - kQualityReach, 0) >> 4;
        const int32_t r1 = Min(m.y + kQualityReach + 1, kPictureHeight - 1) >> 4;
        const uint32_t columns = (2u << c1) - (1u << c0);
        const uint32_t add = (1u << 16) | m.quality;
        const uint32_t add1 = c1 > c0 ? add : 0u;
        const uint32_t add2 = c1 > c0 + 1 ? add : 0u;
        for (int32_t dr = 0; dr < 3; ++dr) {
            const bool inReach = r0 + dr <= r1;
            reached[r0 + dr] |= inReach ? columns : 0u;
            uint32_t *block = countAndSum + (r0 + dr) * kBlockColumns + c0;
            block[0] += inReach ? add : 0u;
            block[1] += inReach ? add1 : 0u;
            block[2] += inReach ? add2 : 0u;
        }
    }
    // Kept in 8 unsigned bits: a very low overall quality wraps to 255.
    const uint8_t fallback =
        static_cast<uint8_t>(model.overallQuality / kFallbackQualityDivisor - 1);
    std::memset(model.blockQuality, fallback, sizeof model.blockQuality);
    // Only reached blocks can differ from the fallback.
    for (int r = 0; r < kBlockRows; ++r) {
        const uint8_t *topLeftCells = model.areaMask + 2 * r * kAreaMaskColumns;
        for (uint32_t columns = reached[r]; columns != 0; columns &= columns - 1) {
            const int c = LowestBit(columns);
            const int block = r * kBlockColumns + c;
            if (topLeftCells[2 * c] != 1) {
                model.blockQuality[block] = static_cast<uint8_t>((countAndSum[block] & 0xFFFFu) /
                                                                 (countAndSum[block] >> 16));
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
