#include "neighbours.h"

#include "geometry.h"
#include "int_math.h"

#include <cstring>

namespace trovemark {

namespace {

int32_t Normalise360(int32_t angle) {
    if (angle < 0) {
        return angle + 360;
    }
    if (angle >= 360) {
        return angle - 360;
    }
    return angle;
}

} // namespace

bool ConsistentWithBest(const NeighbourEntry &eA, const NeighbourEntry &eB) {
    return Abs(eA.distance - eB.distance) <= kConsistencyDistance &&
           Wrap(Abs(eA.relDirection - eB.relDirection)) <= kConsistencyDirection &&
           Wrap(Abs(eA.relAngle - eB.relAngle)) <= kConsistencyAngle;
}

void BuildNeighbourTable(const TemplateModel &model, NeighbourTable &table) {
    const int n = model.count;
    table.n = n;
    std::memset(table.counts, 0, sizeof table.counts);
    for (int i = 0; i < n; ++i) {
        const Minutia &mi = model.minutiae[i];
        for (int j = i + 1; j < n; ++j) {
            const Minutia &mj = model.minutiae[j];
            const int32_t dx = mj.x - mi.x;
            const int32_t dy = mj.y - mi.y;
            const int32_t squared = dx * dx + dy * dy;
            // Same position: distance 0, which marks "no neighbour".
            if (squared > kNeighbourRadiusSquared || squared == 0) {
                continue;
            }
            const Polar polar = LookupPolar(dy, dx);
            const int32_t d = polar.distance;
            const int32_t a = polar.direction;
            const int32_t relAngle = Normalise360(mj.angle - mi.angle);

            // Appending in visiting order keeps every row in column order.
            NeighbourEntry &forward = table.rows[i][table.counts[i]++];
            forward.relDirection = Normalise360(a - mi.angle);
            forward.distance = d;
            forward.relAngle = relAngle;
            forward.neighbourType = mj.type;
            forward.neighbourIndex = static_cast<uint8_t>(j);

            NeighbourEntry &backward = table.rows[j][table.counts[j]++];
            backward.relDirection = Normalise360(a + 180 - mj.angle);
            backward.distance = d;
            backward.relAngle = relAngle == 0 ? 0 : 360 - relAngle;
            backward.neighbourType = mi.type;
            backward.neighbourIndex = static_cast<uint8_t>(i);
        }
    }
}

void SortNeighbourRows(NeighbourTable &table) {
    for (int i = 0; i < table.n; ++i) {
        NeighbourEntry *row = table.rows[i];
        const int count = table.counts[i];
        for (int p = 0; p + 1 < count; ++p) {
            int smallest = p;
            int32_t smallestValue = row[p].relDirection;
            for (int q = p + 1; q < count; ++q) {
                if (row[q].relDirection < smallestValue) {
                    smallestValue = row[q].relDirection;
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
    uint8_t *at = index.entries + kDirectionWindow;
    std::memset(index.entries, 0, kDirectionWindow);
    // Filled by runs: every v up to the p-th relDirection points at p.
    int v = 0;
    for (int p = 0; p < count; ++p) {
        const int through = row[p].relDirection;
        if (through >= v) {
            std::memset(at + v, p, static_cast<size_t>(through - v + 1));
            v = through + 1;
        }
    }
    std::memset(at + v, count, static_cast<size_t>(kDirectionIndexSize - v));
}

void BuildReverseIndex(const NeighbourEntry *row, int count, uint8_t *reverseIndex) {
    std::memset(reverseIndex, kNotANeighbour, kMaxStoredMinutiae);
    for (int p = 0; p < count; ++p) {
        reverseIndex[row[p].neighbourIndex] = static_cast<uint8_t>(p);
    }
}

int32_t NeighbourhoodSimilarity(const NeighbourEntry *rowA, const DirectionIndex &directionIndex,
                                const NeighbourEntry *rowB, int countB) {
    int32_t sum = 0;
    // Give up after this many B neighbours without a single match.
    const int giveUpAfter = Max(kEarlyStopNeighbours, countB / 2);
    for (int k = 0; k < countB; ++k) {
        const NeighbourEntry &nb = rowB[k];
        const int32_t d = nb.relDirection;
        // No wrap-around: the window is a plain range of relDirection.
        const int first = directionIndex.entries[d];                          // At(d - 10)
        const int end = directionIndex.entries[d + 2 * kDirectionWindow + 1]; // At(d + 11)
        for (int p = first; p < end; ++p) {
            const NeighbourEntry &na = rowA[p];
            const int32_t distanceSum = na.distance + nb.distance;
            if (Abs(na.distance - nb.distance) >
                (distanceSum >> kDistanceToleranceShift) + kDistanceToleranceBase) {
                continue;
            }
            if (Abs(na.relDirection - nb.relDirection) >
                kNeighbourDirectionBase -
                    FloorShift(distanceSum - kNeighbourDirectionOffset, kDirectionToleranceShift)) {
                continue;
            }
            if (Wrap(Abs(na.relAngle - nb.relAngle)) > kNeighbourAngleTolerance) {
                continue;
            }
            sum += na.neighbourType == nb.neighbourType ? kSameTypeMatchGain : kOtherTypeMatchGain;
            break;
        }
        if (sum == 0 && k + 1 > giveUpAfter) {
            return 0;
        }
    }
    return sum;
}

void InsertTopThree(const AnchorCandidate &entry, AnchorCandidate *list) {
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
    NeighbourTable tableA;
    NeighbourTable tableB;
    BuildNeighbourTable(a, tableA);
    SortNeighbourRows(tableA);
    BuildNeighbourTable(b, tableB);

    int32_t best = kConsistencyFloor;
    const NeighbourEntry *bestRowA = nullptr;
    const NeighbourEntry *bestRowB = nullptr;
    uint8_t reverseA[kMaxStoredMinutiae];
    uint8_t reverseB[kMaxStoredMinutiae];
    DirectionIndex directionIndex;

    for (int i = 0; i < a.count; ++i) {
        const NeighbourEntry *rowA = tableA.rows[i];
        BuildDirectionIndex(rowA, tableA.counts[i], directionIndex);
        AnchorCandidate local[kCandidateCount] = {};
        for (int j = 0; j < b.count; ++j) {
            if (a.minutiae[i].type != b.minutiae[j].type) {
                continue;
            }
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
            const int32_t f =
                NeighbourhoodSimilarity(rowA, directionIndex, tableB.rows[j], tableB.counts[j]);
            if (f > best) {
                best = f;
                bestRowA = rowA;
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

} // namespace trovemark
