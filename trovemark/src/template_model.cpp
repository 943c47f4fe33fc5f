#include "template_model.h"

#include "int_math.h"

#include <cstring>

namespace trovemark {

namespace {

constexpr int kQualityReach = 15; // a minutia informs the blocks within -15..+16 pixels

bool OffPicture(const Minutia &m) {
    return (m.x >= kPictureWidth) | (m.y >= kPictureHeight) | (m.angle >= kAngleRange);
}

} // namespace

int DecodeTemplate(const unsigned char *bytes, TemplateModel &model) {
    if (bytes[kFormatOffset] != kTemplateFormat) {
        return kDecodeBadFormat;
    }
    int32_t count = CountOf(bytes);
    if (count > kMaxStoredMinutiae || count <= 0) {
        return kDecodeBadCount;
    }
    if (count > kMaxUsedMinutiae) {
        count = kMaxUsedMinutiae;
    }
    model.count = count;
    model.overallQuality = bytes[kOverallQualityOffset];
    // Later stages index tables with coordinate differences and angles. One
    // test after the loop: a refused record is not used further anyway.
    Minutia largest{0, 0, 0, 0, 0};
    for (int i = 0; i < count; ++i) {
        Minutia &m = model.minutiae[i];
        DecodeMinutia(MinutiaRecordAt(bytes, i), m);
        largest.x = Max(largest.x, m.x);
        largest.y = Max(largest.y, m.y);
        largest.angle = Max(largest.angle, m.angle);
    }
    if (OffPicture(largest)) {
        return kDecodeBadValue;
    }
    const unsigned char *reference = bytes + kReferencePointsOffset;
    model.referencePoints.x1 = kReferenceScale * reference[0];
    model.referencePoints.y1 = kReferenceScale * reference[1];
    model.referencePoints.x2 = kReferenceScale * reference[2];
    model.referencePoints.y2 = kReferenceScale * reference[3];
    model.width = kPictureWidth;
    model.height = kPictureHeight;
    BuildAreaMask(bytes, model);
    BuildBlockQuality(model);
    return kDecodeOk;
}

namespace {

// The sixteen cells of eight area bits, each bit written twice, highest first.
struct ByteCells {
    uint8_t cells[256][16];
};

constexpr ByteCells MakeByteCells() {
    ByteCells t{};
    for (int v = 0; v < 256; ++v) {
        for (int k = 0; k < 8; ++k) {
            const uint8_t b = static_cast<uint8_t>((v >> (7 - k)) & 1);
            t.cells[v][2 * k] = b;
            t.cells[v][2 * k + 1] = b;
        }
    }
    return t;
}

constexpr ByteCells kByteCells = MakeByteCells();

} // namespace

void BuildAreaMask(const unsigned char *bytes, TemplateModel &model) {
    // The words fill rows 1..34 but for their ring cells; only the first and
    // last row are set as a whole.
    std::memset(model.areaMask, 1, kAreaMaskColumns);
    std::memset(model.areaMask + (kAreaMaskRows - 1) * kAreaMaskColumns, 1, kAreaMaskColumns);
    for (int i = 0; i < kAreaWords; ++i) {
        // One bit covers two rows and two columns: build the row a byte of the
        // big-endian word at a time, copy it.
        uint8_t *row = model.areaMask + (2 * i + 1) * kAreaMaskColumns;
        row[0] = 1;
        const unsigned char *word = bytes + kAreaWordsOffset + 2 * i;
        std::memcpy(row + 1, kByteCells.cells[word[0]], 16);
        std::memcpy(row + 17, kByteCells.cells[word[1]], 16);
        // The unused bit 0 landed on the ring cells.
        row[kAreaMaskColumns - 1] = 1;
        row[kAreaMaskColumns] = 1;
        std::memcpy(row + kAreaMaskColumns + 1, row + 1, 2 * kAreaBitsPerWord);
        row[2 * kAreaMaskColumns - 1] = 1;
    }
}

namespace {

// The blocks a minutia at column x or row y reaches: the first column and how
// many (1..3), also as bits of a block row; the three rows and their offsets
// in the grid.
struct ColumnReach {
    uint8_t first;
    uint8_t count;
    uint16_t bits;
};

// Rows past a minutia's reach name a spare row that is never read, so that
// every minutia adds to three rows without a test.
constexpr int kReachedRows = 3;
constexpr int kSpareRow = kBlockRows;

struct RowReach {
    uint8_t row[kReachedRows];
    uint16_t offset[kReachedRows];
};

struct ReachTables {
    ColumnReach columns[kPictureWidth];
    RowReach rows[kPictureHeight];
};

constexpr int32_t FirstReached(int32_t v) {
    return Max(v - kQualityReach, 0) >> 4;
}

constexpr int32_t LastReached(int32_t v, int32_t last) {
    return Min(v + kQualityReach + 1, last) >> 4;
}

constexpr ReachTables MakeReachTables() {
    ReachTables t{};
    for (int32_t x = 0; x < kPictureWidth; ++x) {
        const int32_t first = FirstReached(x);
        const int32_t end = LastReached(x, kPictureWidth - 1);
        t.columns[x] =
            ColumnReach{static_cast<uint8_t>(first), static_cast<uint8_t>(end - first + 1),
                        static_cast<uint16_t>((2u << end) - (1u << first))};
    }
    for (int32_t y = 0; y < kPictureHeight; ++y) {
        const int32_t first = FirstReached(y);
        const int32_t end = LastReached(y, kPictureHeight - 1);
        for (int32_t k = 0; k < kReachedRows; ++k) {
            const int32_t row = first + k <= end ? first + k : kSpareRow;
            t.rows[y].row[k] = static_cast<uint8_t>(row);
            t.rows[y].offset[k] = static_cast<uint16_t>(row * kBlockColumns);
        }
    }
    return t;
}

constexpr ReachTables kReach = MakeReachTables();

// A block holds count << 9 | sum in 16 bits (sum at most 25 x 15 = 375, count
// at most 25), so four neighbouring blocks are added to as one 64-bit word:
// no lane overflows, which makes the word sum lane-wise in either byte order.
constexpr int kCountShift = 9;
constexpr uint16_t kSumMask = (1u << kCountShift) - 1;
constexpr int kWordLanes = 4;
constexpr uint16_t kSpanLanes[kWordLanes][kWordLanes] = {
    {0, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 0}, {1, 1, 1, 0}};

// sum / count for every lane value a reached block can hold: one load
// instead of taking the lane apart and dividing.
constexpr int kQuotientSize =
    (kMaxUsedMinutiae << kCountShift) + kMaxUsedMinutiae * kMaxMinutiaQuality + 1;
static_assert(kMaxUsedMinutiae * kMaxMinutiaQuality <= kSumMask, "a block's sum fits its lane");

struct QuotientTable {
    uint8_t quotient[kQuotientSize];
};

constexpr QuotientTable MakeQuotientTable() {
    QuotientTable t{};
    for (int v = 1 << kCountShift; v < kQuotientSize; ++v) {
        t.quotient[v] = static_cast<uint8_t>((v & kSumMask) / (v >> kCountShift));
    }
    return t;
}

constexpr QuotientTable kQuotient = MakeQuotientTable();

} // namespace

// The minutiae lie on the picture, as DecodeTemplate leaves them: the reach
// tables are indexed by x and y.
void BuildBlockQuality(TemplateModel &model) {
    // Every minutia adds to three block rows and four lanes, zero past its
    // reach: rows past it go to the spare row, and the lanes past column 15
    // spill zeros into the next row.
    constexpr int kGridRows = kSpareRow + 2;
    uint16_t grid[kGridRows * kBlockColumns] = {};
    uint32_t reached[kSpareRow + 1] = {}; // columns reached per block row
    for (int i = 0; i < model.count; ++i) {
        const Minutia &m = model.minutiae[i];
        const ColumnReach columns = kReach.columns[m.x];
        const RowReach &rows = kReach.rows[m.y];
        uint64_t lanes;
        std::memcpy(&lanes, kSpanLanes[columns.count], sizeof lanes);
        const uint64_t add = lanes * ((1u << kCountShift) | m.quality);
        const uint32_t columnBits = columns.bits;
        uint16_t *block = grid + columns.first;
        // Unrolled by hand: the compiler keeps the loop.
        const auto addRow = [&](int k) {
            uint64_t word;
            std::memcpy(&word, block + rows.offset[k], sizeof word);
            word += add;
            std::memcpy(block + rows.offset[k], &word, sizeof word);
            reached[rows.row[k]] |= columnBits;
        };
        static_assert(kReachedRows == 3, "three rows added");
        addRow(0);
        addRow(1);
        addRow(2);
    }
    // Kept in 8 unsigned bits: a very low overall quality wraps to 255.
    const uint8_t fallback =
        static_cast<uint8_t>(model.overallQuality / kFallbackQualityDivisor - 1);
    std::memset(model.blockQuality, fallback, sizeof model.blockQuality);
    // Only reached blocks can differ from the fallback.
    for (int r = 0; r < kBlockRows; ++r) {
        const uint8_t *topLeftCells = model.areaMask + 2 * r * kAreaMaskColumns;
        const uint16_t *gridRow = grid + r * kBlockColumns;
        uint8_t *qualityRow = model.blockQuality + r * kBlockColumns;
        for (uint32_t columns = reached[r]; columns != 0; columns &= columns - 1) {
            const uint32_t c = static_cast<uint32_t>(LowestBit(columns));
            if (topLeftCells[2 * c] != 1) {
                qualityRow[c] = kQuotient.quotient[gridRow[c]];
            }
        }
    }
}

void CentreFirst(TemplateModel &model) {
    // One pass: central minutiae move down in place (never past their own
    // slot), the others wait in a buffer and follow.
    Minutia others[kMaxStoredMinutiae];
    int central = 0;
    int other = 0;
    const int32_t cx = kPictureWidth / 2;
    const int32_t cy = kPictureHeight / 2;
    for (int i = 0; i < model.count; ++i) {
        const Minutia m = model.minutiae[i];
        if (Abs(m.x - cx) <= kCentralWindowHalf && Abs(m.y - cy) <= kCentralWindowHalf) {
            model.minutiae[central++] = m;
        } else {
            others[other++] = m;
        }
    }
    for (int k = 0; k < other; ++k) {
        model.minutiae[central + k] = others[k];
    }
}

} // namespace trovemark
