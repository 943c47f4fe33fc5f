// The search for anchor pairs: the similarity of every pair of same-type
// minutiae from their neighbour rows, and the best candidates among them.
#include "anchor_search.h"

#include "int_math.h"
#include "lane_angles.h"
#include "neighbour_lanes.h"
#include "neighbour_table.h"

#include <cstddef>
#include <cstring>

namespace trovemark {

bool ConsistentWithBest(const NeighbourEntry &eA, const NeighbourEntry &eB) {
    return Abs(eA.distance - eB.distance) <= kConsistencyDistance &&
           Wrap(Abs(eA.relDirection - eB.relDirection)) <= kConsistencyDirection &&
           Wrap(Abs(eA.relAngle - eB.relAngle)) <= kConsistencyAngle;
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
