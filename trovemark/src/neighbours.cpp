#include "neighbours.h"

#include "geometry.h"
#include "int_math.h"
#include "neighbour_lanes.h"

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

bool ConsistentWithBest(const NeighbourEntry &eA, const NeighbourEntry &eB) {
    return Abs(eA.distance - eB.distance) <= kConsistencyDistance &&
           Wrap(Abs(eA.relDirection - eB.relDirection)) <= kConsistencyDirection &&
           Wrap(Abs(eA.relAngle - eB.relAngle)) <= kConsistencyAngle;
}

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

namespace {

void GatherRow(NeighbourEntry *row, const uint8_t *entry, int count) {
    NeighbourEntry sorted[kNeighbourRowCapacity];
    for (int p = 0; p < count; ++p) {
        sorted[p] = row[entry[p]];
    }
    std::memcpy(row, sorted, sizeof(NeighbourEntry) * static_cast<size_t>(count));
}

// The selection sort's result, ties included, without its quadratic scan:
// positionsOf[v] is the set of unsorted positions holding relDirection v, so
// "the first entry with the smallest value" is the lowest position of the
// lowest value present, and the swap only moves two positions between sets.
void SelectionSortRow(NeighbourEntry *row, int count) {
    constexpr int kWords = (kAngleRange + 31) / 32;
    uint32_t present[kWords] = {};
    uint32_t positionsOf[kAngleRange];
    uint16_t value[kNeighbourRowCapacity];
    uint8_t entry[kNeighbourRowCapacity]; // original position now at each position
    bool ties = false;
    for (int p = 0; p < count; ++p) {
        const int v = row[p].relDirection;
        const uint32_t bit = 1u << (v & 31);
        if ((present[v >> 5] & bit) == 0) {
            present[v >> 5] |= bit;
            positionsOf[v] = 0;
        } else {
            ties = true;
        }
        positionsOf[v] |= 1u << p;
        value[p] = static_cast<uint16_t>(v);
        entry[p] = static_cast<uint8_t>(p);
    }
    if (!ties) {
        // Distinct values: the order is simply that of the values present.
        int p = 0;
        for (int w = 0; w < kWords; ++w) {
            for (uint32_t bits = present[w]; bits != 0; bits &= bits - 1) {
                entry[p++] = static_cast<uint8_t>(LowestBit(positionsOf[w * 32 + LowestBit(bits)]));
            }
        }
        GatherRow(row, entry, count);
        return;
    }
    int word = 0;
    for (int p = 0; p + 1 < count; ++p) {
        while (present[word] == 0) {
            ++word;
        }
        const int v = word * 32 + LowestBit(present[word]);
        const int smallest = LowestBit(positionsOf[v]);
        positionsOf[v] &= ~(1u << smallest);
        if (smallest != p) {
            // The entry at p moves to where the smallest was.
            const int held = value[p];
            positionsOf[held] = (positionsOf[held] & ~(1u << p)) | (1u << smallest);
            value[smallest] = static_cast<uint16_t>(held);
            const uint8_t heldEntry = entry[p];
            entry[p] = entry[smallest];
            entry[smallest] = heldEntry;
        }
        if (positionsOf[v] == 0) {
            present[word] &= ~(1u << (v & 31));
        }
    }
    GatherRow(row, entry, count);
}

} // namespace

void BuildReverseIndex(const NeighbourEntry *row, int count, uint8_t *reverseIndex) {
    std::memset(reverseIndex, kNotANeighbour, kMaxStoredMinutiae);
    for (int p = 0; p < count; ++p) {
        reverseIndex[row[p].neighbourIndex] = static_cast<uint8_t>(p);
    }
}

namespace {

// The three tests of a neighbour match as table lookups, built from the
// formulas at compile time. The distance test admits an interval of A
// distances for every B distance.
struct DistanceWindow {
    uint8_t low;
    uint8_t span; // high - low
};

constexpr int kMaxNeighbourDistance = 110;
constexpr int kMaxDistanceSum = 2 * kMaxNeighbourDistance;

struct SimilarityTables {
    DistanceWindow distance[kMaxNeighbourDistance + 1];
    int8_t directionTolerance[kMaxDistanceSum + 1];
    bool angleClose[2 * kAngleRange]; // index: relAngle difference + 360
};

constexpr bool DistancesAgree(int32_t dA, int32_t dB) {
    return Abs(dA - dB) <= ((dA + dB) >> kDistanceToleranceShift) + kDistanceToleranceBase;
}

constexpr SimilarityTables MakeSimilarityTables() {
    SimilarityTables t{};
    for (int32_t dB = 0; dB <= kMaxNeighbourDistance; ++dB) {
        int32_t low = kMaxNeighbourDistance + 1;
        int32_t high = 0;
        for (int32_t dA = 0; dA <= kMaxNeighbourDistance; ++dA) {
            if (DistancesAgree(dA, dB)) {
                low = Min(low, dA);
                high = Max(high, dA);
            }
        }
        t.distance[dB] =
            DistanceWindow{static_cast<uint8_t>(low), static_cast<uint8_t>(high - low)};
    }
    for (int32_t sum = 0; sum <= kMaxDistanceSum; ++sum) {
        t.directionTolerance[sum] = static_cast<int8_t>(
            kNeighbourDirectionBase -
            FloorShift(sum - kNeighbourDirectionOffset, kDirectionToleranceShift));
    }
    for (int32_t d = -kAngleRange + 1; d < kAngleRange; ++d) {
        t.angleClose[d + kAngleRange] = Wrap(Abs(d)) <= kNeighbourAngleTolerance;
    }
    return t;
}

constexpr SimilarityTables kSimilarity = MakeSimilarityTables();

// The admitted A distances are one interval only if the test is monotone on
// each side of dB; checked for every B distance at compile time.
constexpr bool DistanceWindowsAreExact() {
    for (int32_t dB = 1; dB <= kMaxNeighbourDistance; ++dB) {
        const DistanceWindow w = kSimilarity.distance[dB];
        for (int32_t dA = 1; dA <= kMaxNeighbourDistance; ++dA) {
            const bool inWindow = dA >= w.low && dA <= w.low + w.span;
            if (inWindow != DistancesAgree(dA, dB)) {
                return false;
            }
        }
    }
    return true;
}
static_assert(DistanceWindowsAreExact(), "distance test is not an interval");

// The three tests of a neighbour match, for an A neighbour inside the B
// neighbour's direction window, ordered by how often they reject.
inline bool Passes(const NeighbourEntry &na, const NeighbourEntry &nb) {
    const DistanceWindow window = kSimilarity.distance[nb.distance];
    return static_cast<uint32_t>(na.distance - window.low) <= window.span &&
           kSimilarity.angleClose[na.relAngle - nb.relAngle + kAngleRange] &&
           Abs(na.relDirection - nb.relDirection) <=
               kSimilarity.directionTolerance[na.distance + nb.distance];
}

inline int32_t GainOf(const NeighbourEntry &na, const NeighbourEntry &nb) {
    return na.neighbourType == nb.neighbourType ? kSameTypeMatchGain : kOtherTypeMatchGain;
}

// A pair's similarity is 0 when this many first B neighbours find no match.
inline int TrialCount(int countB) {
    return Min(countB, Max(kEarlyStopNeighbours, countB / 2) + 1);
}

static_assert(kDirectionGroups * kDirectionGroupWidth == kAngleRange, "groups tile the circle");
static_assert(kMaxUsedMinutiae <= 32, "one bit per A row");
static_assert(kDirectionWindow + kDirectionGroupWidth - 1 < 128, "byte direction differences");

struct LaneAngleTable {
    uint8_t of[kAngleRange];
};

constexpr LaneAngleTable MakeLaneAngleTable() {
    LaneAngleTable t{};
    for (int a = 0; a < kAngleRange; ++a) {
        t.of[a] = LaneAngle(a);
    }
    return t;
}

constexpr LaneAngleTable kLaneAngles = MakeLaneAngleTable();

// The lane test must never lose a match the exact angle test would take.
constexpr bool LaneAnglesCoverTolerance() {
    for (int a = 0; a < kAngleRange; ++a) {
        for (int d = -kNeighbourAngleTolerance; d <= kNeighbourAngleTolerance; ++d) {
            const int b = (a + d + kAngleRange) % kAngleRange;
            const uint8_t steps =
                static_cast<uint8_t>(kLaneAngles.of[b] - kLaneAngles.of[a] + kLaneAngleReach);
            if (steps > 2 * kLaneAngleReach) {
                return false;
            }
        }
    }
    return true;
}
static_assert(LaneAnglesCoverTolerance(), "lane angles lose matches");

// next: the counts MakeNeighbourTable<true> left, shifted by one group.
void BuildEntryLanes(const TemplateModel &model, const NeighbourTable &table, uint16_t *next,
                     EntryLanes &lanes) {
    for (int g = 1; g <= 2 * kDirectionGroups; ++g) {
        next[g] = static_cast<uint16_t>(next[g] + next[g - 1]);
    }
    std::memcpy(lanes.groupStart, next, sizeof lanes.groupStart);
    for (int i = 0; i < table.n; ++i) {
        uint16_t *groups = next + (model.minutiae[i].type & 1u) * kDirectionGroups;
        for (int p = 0; p < table.counts[i]; ++p) {
            const NeighbourEntry &e = table.rows[i][p];
            const int s = groups[static_cast<uint32_t>(e.relDirection) / kDirectionGroupWidth]++;
            lanes.direction[s] = static_cast<uint8_t>(e.relDirection);
            lanes.distance[s] = static_cast<uint8_t>(e.distance);
            lanes.angle[s] = kLaneAngles.of[e.relAngle];
            lanes.row[s] = static_cast<uint8_t>(i);
            lanes.position[s] = static_cast<uint8_t>(p);
        }
    }
    // The last block reads past the list; its lanes there are masked off.
    const int total = lanes.groupStart[2 * kDirectionGroups];
    std::memset(lanes.direction + total, 0, kLaneBlock);
    std::memset(lanes.distance + total, 0, kLaneBlock);
    std::memset(lanes.angle + total, 0, kLaneBlock);
}

// Per B distance, the lane query's distance part: the admitted A distances,
// and the direction tolerance over them (the window caps it). Over the
// admitted distances the tolerance takes at most two values.
struct DistanceLaneQuery {
    uint8_t low;
    uint8_t span;
    uint8_t tolerance;  // at the lowest admitted distance
    int8_t narrowAbove; // from the next distance on, the tolerance is one less
};

constexpr int32_t WindowTolerance(int32_t distanceSum) {
    return Min(kDirectionWindow, kSimilarity.directionTolerance[distanceSum]);
}

struct DistanceLaneTable {
    DistanceLaneQuery of[kMaxNeighbourDistance + 1];
};

constexpr DistanceLaneTable MakeDistanceLaneTable() {
    DistanceLaneTable t{};
    for (int32_t dB = 1; dB <= kMaxNeighbourDistance; ++dB) {
        const DistanceWindow w = kSimilarity.distance[dB];
        const int32_t high = Min(w.low + w.span, kMaxNeighbourDistance);
        const int32_t tolerance = WindowTolerance(w.low + dB);
        int32_t narrowAbove = INT8_MAX;
        for (int32_t dA = high; dA > w.low; --dA) {
            if (WindowTolerance(dA + dB) < tolerance) {
                narrowAbove = dA - 1;
            }
        }
        t.of[dB] =
            DistanceLaneQuery{static_cast<uint8_t>(w.low), static_cast<uint8_t>(w.span),
                              static_cast<uint8_t>(tolerance), static_cast<int8_t>(narrowAbove)};
    }
    return t;
}

constexpr DistanceLaneTable kDistanceLanes = MakeDistanceLaneTable();

constexpr bool DistanceLanesAreExact() {
    for (int32_t dB = 1; dB <= kMaxNeighbourDistance; ++dB) {
        const DistanceLaneQuery q = kDistanceLanes.of[dB];
        for (int32_t dA = 1; dA <= kMaxNeighbourDistance; ++dA) {
            const bool admitted = static_cast<uint8_t>(dA - q.low) <= q.span;
            if (admitted != DistancesAgree(dA, dB)) {
                return false;
            }
            const int32_t lane = q.tolerance - (dA > q.narrowAbove ? 1 : 0);
            if (admitted && lane != WindowTolerance(dA + dB)) {
                return false;
            }
        }
    }
    return true;
}
static_assert(DistanceLanesAreExact(), "distance lane queries differ from the tests");

// The distance part of every B distance's query, and per relAngle its angle
// byte, in place.
struct LaneQueryTables {
    LaneQuery distance[kMaxNeighbourDistance + 1];
    LaneQuery angle[kAngleRange];
};

constexpr LaneQuery QueryBytes(int32_t value, LaneQueryByte k) {
    return LaneQuery{static_cast<uint8_t>(value)} << (8 * k);
}

constexpr LaneQueryTables MakeLaneQueryTables() {
    LaneQueryTables t{};
    for (int32_t dB = 1; dB <= kMaxNeighbourDistance; ++dB) {
        const DistanceLaneQuery &dq = kDistanceLanes.of[dB];
        // The tolerance stands in the direction byte, for the B direction to
        // be taken off.
        t.distance[dB] = QueryBytes(dq.tolerance, kDirectionOffset) |
                         QueryBytes(2 * dq.tolerance, kDoubleTolerance) |
                         QueryBytes(dq.narrowAbove, kNarrowAbove) |
                         QueryBytes(dq.low, kDistanceLow) | QueryBytes(dq.span, kDistanceSpan);
    }
    for (int32_t a = 0; a < kAngleRange; ++a) {
        t.angle[a] = QueryBytes(kLaneAngleReach - kLaneAngles.of[a], kAngleOffset);
    }
    return t;
}

constexpr LaneQueryTables kLaneQueries = MakeLaneQueryTables();

inline LaneQuery QueryOf(const NeighbourEntry &nb) {
    const LaneQuery distance = kLaneQueries.distance[nb.distance];
    const LaneQuery direction = (distance - static_cast<uint32_t>(nb.relDirection)) & 0xffu;
    return (distance & ~LaneQuery{0xff}) | direction | kLaneQueries.angle[nb.relAngle];
}

// Per B relDirection, the direction groups its window reaches: first and one
// past the last.
struct WindowGroupTable {
    uint8_t first[kAngleRange];
    uint8_t end[kAngleRange];
};

constexpr WindowGroupTable MakeWindowGroupTable() {
    WindowGroupTable t{};
    for (int32_t d = 0; d < kAngleRange; ++d) {
        t.first[d] = static_cast<uint8_t>(Max(d - kDirectionWindow, 0) / kDirectionGroupWidth);
        t.end[d] = static_cast<uint8_t>(
            Min(d + kDirectionWindow, kAngleRange - 1) / kDirectionGroupWidth + 1);
    }
    return t;
}

constexpr WindowGroupTable kWindowGroups = MakeWindowGroupTable();

// Gain when several matches share the smallest relDirection (positions in
// tied): the selection sort of the row decides which comes first, unless all
// have the same type.
int32_t TieGain(const NeighbourEntry *row, int count, uint32_t tied, const NeighbourEntry &nb) {
    uint32_t matching = 0; // by neighbourIndex
    uint32_t types = 0;
    for (uint32_t rest = tied; rest != 0; rest &= rest - 1) {
        const NeighbourEntry &na = row[LowestBit(rest)];
        matching |= 1u << na.neighbourIndex;
        types |= 1u << na.neighbourType;
    }
    if ((types & (types - 1)) == 0) {
        return GainOf(row[LowestBit(tied)], nb);
    }
    NeighbourEntry selection[kNeighbourRowCapacity];
    std::memcpy(selection, row, sizeof(NeighbourEntry) * static_cast<size_t>(count));
    SelectionSortRow(selection, count);
    int q = 0;
    while ((matching >> selection[q].neighbourIndex & 1u) == 0) {
        ++q;
    }
    return GainOf(selection[q], nb);
}

// MatchGain over a whole row in column order: of the window's entries that
// pass, the one with the smallest relDirection is the one a scan of the
// sorted row meets first.
int32_t RowMatchGain(const NeighbourEntry *row, int count, const NeighbourEntry &nb) {
    const int32_t d = nb.relDirection;
    int32_t firstDirection = kAngleRange;
    uint32_t first = 0;
    for (int p = 0; p < count; ++p) {
        const NeighbourEntry &na = row[p];
        // No wrap-around: the window is a plain range of relDirection.
        if (Abs(na.relDirection - d) > kDirectionWindow || na.relDirection > firstDirection ||
            !Passes(na, nb)) {
            continue;
        }
        if (na.relDirection < firstDirection) {
            firstDirection = na.relDirection;
            first = 0;
        }
        first |= 1u << p;
    }
    if (first == 0) {
        return 0;
    }
    if ((first & (first - 1)) == 0) {
        return GainOf(row[LowestBit(first)], nb);
    }
    return TieGain(row, count, first, nb);
}

// Adds B neighbour nb's gain to sum[i] for every A row i of the run of
// B's type (limited to the rows in `rows` unless kAllRows), and returns the
// rows that gained.
template <bool kAllRows>
uint32_t AddWindowGains(const NeighbourTable &tableA, const EntryLanes &lanes, int typeGroups,
                        const NeighbourEntry &nb, uint32_t rows, int32_t *sum) {
    const uint16_t *groups = lanes.groupStart + typeGroups;
    const int start = groups[kWindowGroups.first[nb.relDirection]];
    const int end = groups[kWindowGroups.end[nb.relDirection]];
    uint32_t gained = 0;
    uint32_t again = 0;              // rows with a second candidate
    int32_t first[kMaxUsedMinutiae]; // gain of a row's first candidate
    const LaneQuery query = QueryOf(nb);
#if defined(TROVEMARK_SSE2_LANES)
    const LaneQueryVectors vectors = Broadcast(query);
#endif
    for (int s0 = start; s0 < end; s0 += kLaneBlock) {
#if defined(TROVEMARK_SSE2_LANES)
        uint32_t candidates = LaneCandidatesSse2(lanes.direction + s0, lanes.distance + s0,
                                                 lanes.angle + s0, vectors);
#else
        uint32_t candidates = LaneCandidatesPortable(lanes.direction + s0, lanes.distance + s0,
                                                     lanes.angle + s0, query);
#endif
        // Most blocks have no candidate at all, before the lanes past the
        // run are even masked off.
        if (candidates == 0) {
            continue;
        }
        if (end - s0 < kLaneBlock) {
            candidates &= (1u << (end - s0)) - 1;
        }
        for (; candidates != 0; candidates &= candidates - 1) {
            const int s = s0 + LowestBit(candidates);
            const int i = lanes.row[s];
            const uint32_t bit = 1u << i;
            if (!kAllRows && (rows & bit) == 0) {
                continue;
            }
            const NeighbourEntry &na = tableA.rows[i][lanes.position[s]];
            if (!kSimilarity.angleClose[na.relAngle - nb.relAngle + kAngleRange]) {
                continue;
            }
            if ((gained & bit) != 0) {
                again |= bit;
                continue;
            }
            gained |= bit;
            first[i] = GainOf(na, nb);
            sum[i] += first[i];
        }
    }
    // Rare: which of a row's candidates the row scan meets first.
    for (; again != 0; again &= again - 1) {
        const int i = LowestBit(again);
        sum[i] += RowMatchGain(tableA.rows[i], tableA.counts[i], nb) - first[i];
    }
    return gained;
}

} // namespace

void InsertTopThree(const AnchorCandidate &entry, AnchorCandidate *list) {
    // Most entries rank below the last: one test for them.
    if (list[kCandidateCount - 1].similarity >= entry.similarity) {
        return;
    }
    int p = 0;
    while (p < kCandidateCount && list[p].similarity >= entry.similarity) {
        ++p;
    }
    if (p == kCandidateCount) {
        return;
    }
    for (int q = kCandidateCount - 1; q > p; --q) {
        list[q] = list[q - 1];
    }
    list[p] = entry;
}

void PrepareAnchorSearch(const TemplateModel &a, AnchorSearchA &search) {
    uint16_t groupCounts[2 * kDirectionGroups + 1] = {};
    MakeNeighbourTable<true>(a, search.table, groupCounts);
    BuildEntryLanes(a, search.table, groupCounts, search.lanes);
}

int FindAnchorCandidates(const TemplateModel &a, const TemplateModel &b,
                         AnchorCandidate *candidates) {
    AnchorSearchA searchA;
    PrepareAnchorSearch(a, searchA);
    NeighbourTable tableB;
    BuildNeighbourTable(b, tableB);
    return FindAnchorCandidates(a, searchA, b, tableB, candidates);
}

int FindAnchorCandidates(const TemplateModel &a, const AnchorSearchA &searchA,
                         const TemplateModel &b, const NeighbourTable &tableB,
                         AnchorCandidate *candidates) {
    const NeighbourTable &tableA = searchA.table;
    const EntryLanes &lanes = searchA.lanes;

    // The similarity of every pair, B row by B row: each B neighbour adds its
    // gain to the A rows that hold its match. A pair whose first trial B
    // neighbours find nothing has similarity 0 and no effect on the search,
    // so only the others (pairsOf[i], bit j) are kept, with their similarity.
    // Pairs of different type are never looked at: B row j only meets the
    // run of A rows of its type.
    uint32_t pairsOf[kMaxUsedMinutiae] = {};
    int32_t similarity[kMaxUsedMinutiae][kMaxUsedMinutiae]; // [i][j], for pairs in pairsOf
    // Only rows that gained hold a sum, and they are cleared after each B row:
    // clearing the whole array for each was a measurable part of the search.
    int32_t sum[kMaxUsedMinutiae] = {};
    for (int j = 0; j < b.count; ++j) {
        const NeighbourEntry *rowB = tableB.rows[j];
        const int countB = tableB.counts[j];
        const int trial = TrialCount(countB);
        const int typeGroups = (b.minutiae[j].type & 1u) * kDirectionGroups;
        uint32_t alive = 0;
        int k = 0;
        for (; k < trial; ++k) {
            alive |= AddWindowGains<true>(tableA, lanes, typeGroups, rowB[k], 0, sum);
        }
        if (alive == 0) {
            continue;
        }
        for (; k < countB; ++k) {
            AddWindowGains<false>(tableA, lanes, typeGroups, rowB[k], alive, sum);
        }
        for (uint32_t rows = alive; rows != 0; rows &= rows - 1) {
            const int i = LowestBit(rows);
            pairsOf[i] |= 1u << j;
            similarity[i][j] = sum[i];
            sum[i] = 0;
        }
    }
    // The search proper, in the order of A then B minutiae, over the pairs
    // with a similarity above 0.
    int32_t best = kConsistencyFloor;
    const NeighbourEntry *bestRowA = nullptr;
    const NeighbourEntry *bestRowB = nullptr;
    uint8_t reverseA[kMaxStoredMinutiae];
    uint8_t reverseB[kMaxStoredMinutiae];
    for (int i = 0; i < a.count; ++i) {
        if (pairsOf[i] == 0) {
            continue;
        }
        AnchorCandidate local[kCandidateCount] = {};
        for (uint32_t pairs = pairsOf[i]; pairs != 0; pairs &= pairs - 1) {
            const int j = LowestBit(pairs);
            // Once a pair is clearly good, a pair that is a neighbour pair of it
            // must sit where it says.
            if (bestRowA != nullptr) {
                const uint8_t pA = reverseA[i];
                const uint8_t pB = reverseB[j];
                if (pA != kNotANeighbour && pB != kNotANeighbour &&
                    !ConsistentWithBest(bestRowA[pA], bestRowB[pB])) {
                    continue;
                }
            }
            const int32_t f = similarity[i][j];
            if (f > best) {
                best = f;
                bestRowA = tableA.rows[i];
                bestRowB = tableB.rows[j];
                BuildReverseIndex(bestRowA, tableA.counts[i], reverseA);
                BuildReverseIndex(bestRowB, tableB.counts[j], reverseB);
            }
            InsertTopThree(AnchorCandidate{i, j, f, 0}, local);
        }
        for (const AnchorCandidate &entry : local) {
            InsertTopThree(entry, candidates);
        }
    }
    int n = 0;
    while (n < kCandidateCount && candidates[n].similarity > 0) {
        ++n;
    }
    return n;
}

} // namespace trovemark
