// The neighbour table: each minutia's neighbours within the radius, with
// their direction, distance and angle relative to it.
#include "neighbour_table.h"

#include "anchor_search.h"
#include "geometry.h"
#include "int_math.h"

#include <cstddef>
#include <cstring>

namespace trovemark {

namespace {

// Normalise360 of every difference the neighbour table forms, from
// -359 (angle minus angle) up to 540 (direction + 180 minus angle), as one
// lookup: the three per pair otherwise cost more than the pair's geometry.
constexpr int kNormaliseOffset = 359;

struct NormaliseTable {
    uint16_t angle[kNormaliseOffset + 540 + 1];
};

constexpr NormaliseTable MakeNormaliseTable() {
    NormaliseTable t{};
    for (int v = -kNormaliseOffset; v <= 540; ++v) {
        t.angle[v + kNormaliseOffset] = static_cast<uint16_t>(v < 0      ? v + 360
                                                              : v >= 360 ? v - 360
                                                                         : v);
    }
    return t;
}

constexpr NormaliseTable kNormalise = MakeNormaliseTable();

// Direction groups of the anchor search's entry list, counted while A's table
// is made.
constexpr int kCountedGroupWidth = kDirectionGroupWidth;
constexpr int kCountedGroups = kDirectionGroups;

// The neighbour test runs on blocks of 8 rows in 16-bit lanes against one
// column at a time: each lane gathers its row's bits, so no lanes are
// combined into one mask.
constexpr int kNeighbourBlock = 8;
constexpr int kBitsPerLane = 16;
static_assert(kMaxUsedMinutiae <= 2 * kBitsPerLane, "a row's columns fit two lanes");

struct LaneBits {
    uint16_t lanes[kNeighbourBlock];
};

inline int16_t Min16(int16_t a, int16_t b) {
    return a < b ? a : b;
}

inline int16_t Max16(int16_t a, int16_t b) {
    return a > b ? a : b;
}

// Lane l holds bit when minutia l of the block is a neighbour of (xj, yj).
// Differences clamped to -111..111 keep the squares within 16 bits and still
// lie outside the radius.
inline LaneBits NeighbourLanes(const int16_t *xs, const int16_t *ys, int16_t xj, int16_t yj,
                               uint16_t bit) {
    constexpr int16_t kClamp = kNeighbourReach + 1;
    static_assert(kNeighbourReach * kNeighbourReach == kNeighbourRadiusSquared, "radius");
    static_assert(2 * kClamp * kClamp <= INT16_MAX, "clamped squares fit 16 bits");
    LaneBits result;
    for (int l = 0; l < kNeighbourBlock; ++l) {
        const int16_t dx = static_cast<int16_t>(xs[l] - xj);
        const int16_t dy = static_cast<int16_t>(ys[l] - yj);
        const int16_t ax = Max16(Min16(dx, kClamp), static_cast<int16_t>(-kClamp));
        const int16_t ay = Max16(Min16(dy, kClamp), static_cast<int16_t>(-kClamp));
        const int16_t squared = static_cast<int16_t>(ax * ax + ay * ay);
        // Same position: no neighbour either.
        const int16_t outside =
            static_cast<int16_t>((squared > kNeighbourRadiusSquared) | (squared == 0));
        result.lanes[l] = static_cast<uint16_t>(bit & (outside - 1));
    }
    return result;
}

// An entry's last eight bytes (relAngle, type, index, padding) are written as
// one word: relAngle in the low half, type and index above it.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "neighbour entry tail words assume a little-endian layout"
#endif
constexpr int kTailShift = 32;
static_assert(offsetof(NeighbourEntry, neighbourType) == offsetof(NeighbourEntry, relAngle) + 4 &&
                  offsetof(NeighbourEntry, neighbourIndex) ==
                      offsetof(NeighbourEntry, relAngle) + 5 &&
                  offsetof(NeighbourEntry, relAngle) + 8 <= sizeof(NeighbourEntry),
              "tail word layout");

inline void StoreTail(NeighbourEntry &entry, uint64_t tail) {
    std::memcpy(reinterpret_cast<unsigned char *>(&entry) + offsetof(NeighbourEntry, relAngle),
                &tail, sizeof tail);
}

} // namespace

namespace {

// With groupCounts, also counts the entries of each row type and direction
// group (see EntryLanes) at groupCounts[1 + type * groups + group], as the
// entries are made.
template <bool kCountGroups>
void MakeNeighbourTable(const TemplateModel &model, NeighbourTable &table, uint16_t *groupCounts) {
    const int n = model.count;
    table.n = n;
    // Coordinates as 16-bit lanes, in whole blocks, for the neighbour test.
    constexpr int kLanes =
        (kMaxUsedMinutiae + kNeighbourBlock - 1) / kNeighbourBlock * kNeighbourBlock;
    int16_t xs[kLanes] = {}; // lanes past n stay 0: cheaper than a tail loop
    int16_t ys[kLanes] = {};
    // Locals the compiler can keep apart from the rows: byte stores into
    // the entries could otherwise alias the model and the counts.
    intptr_t keys[kMaxUsedMinutiae]; // y * stride + x: a key difference indexes the polar table
    int32_t angles[kMaxUsedMinutiae];
    uint64_t tails[kMaxUsedMinutiae]; // type and index, in place above a relAngle
    // Row j's normalise lookup with its angle and the 180 already applied.
    const uint16_t *backward[kMaxUsedMinutiae];
    // Where the next entry of each row goes: a pointer per row instead of a
    // count and a row address per entry.
    NeighbourEntry *end[kMaxUsedMinutiae];
    uint16_t *groupsOf[kMaxUsedMinutiae]; // the row's type's counts
    for (int i = 0; i < n; ++i) {
        const Minutia &m = model.minutiae[i];
        if (kCountGroups) {
            groupsOf[i] = groupCounts + 1 + (m.type & 1u) * kCountedGroups;
        }
        xs[i] = static_cast<int16_t>(m.x);
        ys[i] = static_cast<int16_t>(m.y);
        keys[i] = m.y * kNeighbourPolarStride + m.x;
        angles[i] = m.angle;
        tails[i] = (uint64_t{m.type} | uint64_t{static_cast<uint32_t>(i)} << 8) << kTailShift;
        backward[i] = kNormalise.angle + kNormaliseOffset + 180 - m.angle;
        end[i] = table.rows[i];
    }
    // Row i's neighbours among columns j > i: columns below 16 in nearLow,
    // the others in nearHigh. Only blocks holding a row i < j are tested.
    uint16_t nearLow[kLanes] = {};
    uint16_t nearHigh[kLanes] = {};
    for (int j = 1; j < n; ++j) {
        uint16_t *rows = j < kBitsPerLane ? nearLow : nearHigh;
        const uint16_t bit = static_cast<uint16_t>(1u << (j % kBitsPerLane));
        for (int b = 0; b * kNeighbourBlock < j; ++b) {
            const LaneBits bits = NeighbourLanes(xs + b * kNeighbourBlock, ys + b * kNeighbourBlock,
                                                 xs[j], ys[j], bit);
            for (int l = 0; l < kNeighbourBlock; ++l) {
                rows[b * kNeighbourBlock + l] |= bits.lanes[l];
            }
        }
    }
    for (int i = 0; i < n; ++i) {
        uint32_t near = (nearLow[i] | uint32_t{nearHigh[i]} << kBitsPerLane) & ~((2u << i) - 1);
        const intptr_t keyI = keys[i];
        const uint16_t *normaliseI = kNormalise.angle + kNormaliseOffset - angles[i];
        const int32_t backAngleI = angles[i] - 180;
        const uint64_t tailI = tails[i];
        // Row i got its backward entries from earlier i; its forward ones follow.
        NeighbourEntry *forward = end[i];
        for (; near != 0; near &= near - 1) {
            const uint32_t j = static_cast<uint32_t>(LowestBit(near));
            const intptr_t key = keys[j] - keyI;
            // The opposite difference's entry, turned by 180.
            const uint32_t polar = NeighbourPolarTable[key < 0 ? -key : key];
            const int32_t distance = static_cast<int32_t>(polar & kNeighbourPolarDistanceMask);
            const uint32_t direction = (polar >> kNeighbourPolarDistanceBits) + (key < 0 ? 180 : 0);
            const uint16_t *normaliseJ = backward[j];
            // Appending in visiting order keeps every row in column order.
            const uint16_t forwardDirection = normaliseI[direction];
            forward->relDirection = forwardDirection;
            forward->distance = distance;
            StoreTail(*forward, normaliseI[angles[j]] | tails[j]);
            ++forward;
            NeighbourEntry *back = end[j]++;
            const uint16_t backDirection = normaliseJ[direction];
            back->relDirection = backDirection;
            back->distance = distance;
            if (kCountGroups) {
                ++groupsOf[i][forwardDirection / kCountedGroupWidth];
                ++groupsOf[j][backDirection / kCountedGroupWidth];
            }
            StoreTail(*back, normaliseJ[backAngleI] | tailI);
        }
        // Later rows only append to rows after themselves: row i is complete.
        table.counts[i] = static_cast<uint8_t>(forward - table.rows[i]);
    }
    for (int i = n; i < kMaxUsedMinutiae; ++i) {
        table.counts[i] = 0;
    }
}

} // namespace

void BuildNeighbourTable(const TemplateModel &model, NeighbourTable &table) {
    MakeNeighbourTable<false>(model, table, nullptr);
}

void BuildCountedNeighbourTable(const TemplateModel &model, NeighbourTable &table,
                                uint16_t *groupCounts) {
    MakeNeighbourTable<true>(model, table, groupCounts);
}

} // namespace trovemark
