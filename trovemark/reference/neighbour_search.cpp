// Neighbour tables and the anchor search, one pair and one row at a time.
#include "reference_matcher.h"

#include "geometry.h"
#include "int_math.h"

namespace trovemark {
namespace reference {

namespace {

int32_t Normalise360(int32_t v) {
    return v < 0 ? v + 360 : (v >= 360 ? v - 360 : v);
}

NeighbourEntry EntryOf(int32_t relDirection, int32_t distance, int32_t relAngle,
                       const Minutia &neighbour, int index) {
    return NeighbourEntry{relDirection, distance, relAngle, neighbour.type,
                          static_cast<uint8_t>(index)};
}

} // namespace

void BuildNeighbourTable(const TemplateModel &model, NeighbourTable &table) {
    const int n = model.count;
    table.n = n;
    // By column first; a distance of 0 marks no neighbour.
    static_assert(kMaxUsedMinutiae * kMaxUsedMinutiae * sizeof(NeighbourEntry) <= 16384,
                  "the square fits the stack");
    NeighbourEntry square[kMaxUsedMinutiae][kMaxUsedMinutiae] = {};
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            const Minutia &mi = model.minutiae[i];
            const Minutia &mj = model.minutiae[j];
            const int32_t dx = mj.x - mi.x;
            const int32_t dy = mj.y - mi.y;
            if (dx * dx + dy * dy > kNeighbourRadiusSquared) {
                continue;
            }
            const int32_t d = LookupDistance(dy, dx);
            const int32_t a = LookupDirection(dy, dx);
            const int32_t relAngle = Normalise360(mj.angle - mi.angle);
            square[i][j] = EntryOf(Normalise360(a - mi.angle), d, relAngle, mj, j);
            square[j][i] = EntryOf(Normalise360(a + 180 - mj.angle), d,
                                   relAngle == 0 ? 0 : 360 - relAngle, mi, i);
        }
    }
    for (int i = 0; i < n; ++i) {
        int count = 0;
        for (int j = 0; j < n; ++j) {
            if (square[i][j].distance > 0) {
                table.rows[i][count++] = square[i][j];
            }
        }
        table.counts[i] = static_cast<uint8_t>(count);
    }
    for (int i = n; i < kMaxUsedMinutiae; ++i) {
        table.counts[i] = 0;
    }
}

void SortNeighbourRows(NeighbourTable &table) {
    for (int i = 0; i < table.n; ++i) {
        NeighbourEntry *row = table.rows[i];
        const int count = table.counts[i];
        for (int p = 0; p + 1 < count; ++p) {
            int smallest = p;
            for (int q = p + 1; q < count; ++q) {
                if (row[q].relDirection < row[smallest].relDirection) {
                    smallest = q;
                }
            }
            const NeighbourEntry held = row[p];
            row[p] = row[smallest];
            row[smallest] = held;
        }
    }
}

void BuildDirectionIndex(const NeighbourEntry *row, int count, DirectionIndex &index) {
    for (int v = -kDirectionWindow; v < kDirectionIndexSize; ++v) {
        int p = 0;
        while (p < count && row[p].relDirection < v) {
            ++p;
        }
        index.entries[kDirectionWindow + v] = static_cast<uint8_t>(p);
    }
}

int32_t NeighbourhoodSimilarity(const NeighbourEntry *rowA, const DirectionIndex &directionIndex,
                                const NeighbourEntry *rowB, int countB) {
    int32_t sum = 0;
    for (int k = 0; k < countB; ++k) {
        const NeighbourEntry &nb = rowB[k];
        const int32_t d = nb.relDirection;
        // No wrap-around: 355 and 3 never meet.
        const int first = directionIndex.At(Max(d - kDirectionWindow, 0));
        const int end = directionIndex.At(d + kDirectionWindow + 1);
        for (int p = first; p < end; ++p) {
            const NeighbourEntry &na = rowA[p];
            const int32_t sum2 = na.distance + nb.distance;
            if (Abs(na.distance - nb.distance) >
                (sum2 >> kDistanceToleranceShift) + kDistanceToleranceBase) {
                continue;
            }
            if (Abs(na.relDirection - d) >
                kNeighbourDirectionBase -
                    FloorShift(sum2 - kNeighbourDirectionOffset, kDirectionToleranceShift)) {
                continue;
            }
            if (Wrap(Abs(na.relAngle - nb.relAngle)) > kNeighbourAngleTolerance) {
                continue;
            }
            sum += na.neighbourType == nb.neighbourType ? kSameTypeMatchGain : kOtherTypeMatchGain;
            break;
        }
        if (sum == 0 && k + 1 > kEarlyStopNeighbours && k + 1 > countB / 2) {
            return 0;
        }
    }
    return sum;
}

int FindAnchorCandidates(const TemplateModel &a, const TemplateModel &b,
                         AnchorCandidate *candidates) {
    NeighbourTable tableA;
    NeighbourTable tableB;
    reference::BuildNeighbourTable(a, tableA);
    SortNeighbourRows(tableA);
    reference::BuildNeighbourTable(b, tableB);
    int32_t best = kConsistencyFloor;
    const NeighbourEntry *bestRowA = nullptr;
    const NeighbourEntry *bestRowB = nullptr;
    uint8_t reverseA[kMaxStoredMinutiae];
    uint8_t reverseB[kMaxStoredMinutiae];
    DirectionIndex index;
    for (int i = 0; i < a.count; ++i) {
        BuildDirectionIndex(tableA.rows[i], tableA.counts[i], index);
        AnchorCandidate local[kCandidateCount] = {};
        for (int j = 0; j < b.count; ++j) {
            if (a.minutiae[i].type != b.minutiae[j].type) {
                continue;
            }
            // Once a best pair exceeds the floor, a pair that is a neighbour
            // pair of it must sit where it says.
            if (bestRowA != nullptr && reverseA[i] != kNotANeighbour &&
                reverseB[j] != kNotANeighbour &&
                !ConsistentWithBest(bestRowA[reverseA[i]], bestRowB[reverseB[j]])) {
                continue;
            }
            const int32_t f =
                NeighbourhoodSimilarity(tableA.rows[i], index, tableB.rows[j], tableB.counts[j]);
            if (f > best) {
                best = f;
                bestRowA = tableA.rows[i];
                bestRowB = tableB.rows[j];
                BuildReverseIndex(bestRowA, tableA.counts[i], reverseA);
                BuildReverseIndex(bestRowB, tableB.counts[j], reverseB);
            }
            if (f > 0) {
                InsertTopThree(AnchorCandidate{i, j, f, 0}, local);
            }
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

} // namespace reference
} // namespace trovemark
