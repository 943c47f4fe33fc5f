#include "scoring.h"

#include "int_math.h"

namespace trovemark {

namespace {

int32_t SquaredDistance(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    const int32_t dx = x0 - x1;
    const int32_t dy = y0 - y1;
    return dx * dx + dy * dy;
}

bool IsWideToleranceMarker(const ReferencePoints &p) {
    return p.x2 == 0 && p.y2 == 2;
}

// A second point with x 0 and y up to 2 is no point (the marker or nothing).
bool SecondPointUsed(int32_t x2, int32_t y2) {
    return x2 != 0 || y2 > 2;
}

struct PointList {
    int32_t x[2];
    int32_t y[2];
    int n;
};

PointList UsedPoints(const ReferencePoints &p) {
    PointList list{{p.x1, 0}, {p.y1, 0}, 1};
    if (SecondPointUsed(p.x2, p.y2)) {
        list.x[1] = p.x2;
        list.y[1] = p.y2;
        list.n = 2;
    }
    return list;
}

// FloorSqrt of every capped squared distance, looked up instead of computed.
struct ReferenceRoots {
    uint8_t root[kReferenceDistanceCap + 1];
};

constexpr ReferenceRoots MakeReferenceRoots() {
    ReferenceRoots t{};
    int32_t r = 0;
    for (int32_t v = 0; v <= kReferenceDistanceCap; ++v) {
        if ((r + 1) * (r + 1) <= v) {
            ++r;
        }
        t.root[v] = static_cast<uint8_t>(r);
    }
    return t;
}

constexpr ReferenceRoots kReferenceRoots = MakeReferenceRoots();
constexpr bool ReferenceRootsMatch() {
    for (int32_t v = 0; v <= kReferenceDistanceCap; ++v) {
        if (kReferenceRoots.root[v] != FloorSqrt(v)) {
            return false;
        }
    }
    return true;
}

static_assert(ReferenceRootsMatch(), "the table gives FloorSqrt");

// Well inside: the point's cell and its eight neighbours all lie in the area.
bool WellInsideArea(int32_t x, int32_t y, const uint8_t *mask) {
    const int32_t cx = FloorShift(x, 3);
    const int32_t cy = FloorShift(y, 3);
    if (cx < 1 || cx > kAreaMaskColumns - 2 || cy < 1 || cy > kAreaMaskRows - 2) {
        return false;
    }
    for (int32_t r = cy - 1; r <= cy + 1; ++r) {
        for (int32_t c = cx - 1; c <= cx + 1; ++c) {
            if (mask[r * kAreaMaskColumns + c] != 0) {
                return false;
            }
        }
    }
    return true;
}

// A point that the other template's area should have shown, but it has none.
int32_t LoneReferencePenalty(const ReferencePoints &moved, bool marker, const uint8_t *otherMask) {
    const int32_t weight = marker ? kReferenceTolerance : kReferenceWideTolerance;
    const PointList points = UsedPoints(moved);
    int32_t penalty = 0;
    for (int k = 0; k < points.n; ++k) {
        if (WellInsideArea(points.x[k], points.y[k], otherMask)) {
            penalty += weight;
        }
    }
    return penalty;
}

} // namespace

int32_t ReferencePenalty(const TemplateModel &a, const TemplateModel &b,
                         const ReferencePoints &aMoved, const ReferencePoints &bMoved) {
    const bool hasA = aMoved.x1 != 0 || aMoved.y1 != 0;
    const bool hasB = bMoved.x1 != 0 || bMoved.y1 != 0;
    const bool markerA = IsWideToleranceMarker(a.referencePoints);
    const bool markerB = IsWideToleranceMarker(b.referencePoints);
    if (hasA && hasB) {
        // The used points of both sides, pair by pair, written out.
        const ReferencePoints &pa = a.referencePoints;
        const bool secondA = SecondPointUsed(pa.x2, pa.y2);
        const bool secondB = SecondPointUsed(bMoved.x2, bMoved.y2);
        int32_t m = Min(kReferenceDistanceCap, SquaredDistance(pa.x1, pa.y1, bMoved.x1, bMoved.y1));
        if (secondB) {
            m = Min(m, SquaredDistance(pa.x1, pa.y1, bMoved.x2, bMoved.y2));
        }
        if (secondA) {
            m = Min(m, SquaredDistance(pa.x2, pa.y2, bMoved.x1, bMoved.y1));
            if (secondB) {
                m = Min(m, SquaredDistance(pa.x2, pa.y2, bMoved.x2, bMoved.y2));
            }
        }
        // Both sides have points here, so the marker widens the tolerance.
        const int32_t tolerance =
            markerA || markerB ? kReferenceWideTolerance : kReferenceTolerance;
        return Max(0, kReferenceRoots.root[m] - tolerance);
    }
    if (hasA) {
        return LoneReferencePenalty(aMoved, markerA, b.areaMask);
    }
    if (hasB) {
        return LoneReferencePenalty(bMoved, markerB, a.areaMask);
    }
    return 0;
}

int32_t CombineRotationTerms(PairSums sums, int32_t penalty, UnpairedWeights a, UnpairedWeights b,
                             int pairCount) {
    const int32_t s1 = Max(0, sums.s1 - penalty);
    const int32_t s2 = Max(0, sums.s2 - penalty);
    const int32_t u = Max(a.u + b.u, kUnpairedFloor);
    const int32_t v = Max(a.v + b.v, kUnpairedFloor);
    int32_t c = s1 * s1 / (u + s1) + kLinearTermWeight * s1 / Max(u, kScoreDivisorFloor) +
                kLinearTermWeight * s2 / Max(v, kScoreDivisorFloor) + s2 * s2 / (v + s2);
    if (pairCount < kFullPairCount) {
        c = c * pairCount / kFullPairCount;
    }
    return c / kRotationScoreDivisor;
}

namespace {

// An unpaired minutia's weight for its capped quality.
constexpr int32_t UnpairedWeight(int32_t q) {
    return q > kUnpairedQualityKnee ? q + (q - kUnpairedQualityKnee) * (q - kUnpairedQualityKnee)
                                    : q;
}

static_assert(UnpairedWeight(15) == 40 && UnpairedWeight(10) == 10 && UnpairedWeight(12) == 16,
              "weights");

// Decoded qualities stop at 15, so weights and their sums over all slots of
// both sides fit 16 bits.
constexpr int32_t kMaxQuality = 15;
static_assert(2 * kMaxUsedMinutiae * UnpairedWeight(kMaxQuality) < 32768, "16-bit sums");

constexpr int kLanes = kCoordinateLanes;

// Grid 0, as read for the slots left out, weighs 0.
inline int16_t LaneWeight(int16_t g, int16_t quality) {
    const int16_t q = g < quality ? g : quality;
    int16_t over = static_cast<int16_t>(q - kUnpairedQualityKnee);
    over = over > 0 ? over : static_cast<int16_t>(0);
    return static_cast<int16_t>(q + over * over);
}

// All ones when (x, y) lies within the near zone of (cx, cy), else 0.
inline int16_t LaneNear(int16_t x, int16_t y, int16_t cx, int16_t cy) {
    return static_cast<int16_t>(
        -static_cast<int16_t>(NearSquared16(x, y, cx, cy) <= kNearAnchorSquared));
}

// One side's unpaired slots as the lanes hold them: moved coordinates and
// qualities by slot, a mask of the slots (no empty one among them), the
// other side's anchor as the centre and the other side's grid.
struct UnpairedSide {
    const int16_t *x;
    const int16_t *y;
    const int16_t *quality;
    uint32_t slots;
    int32_t cx;
    int32_t cy;
    const uint8_t *otherGrid;
};

// The other grid's value at every slot of the side's mask, 0 elsewhere (grid
// 0 weighs 0, so slots outside the mask need no other test). Only the grid
// reads go slot by slot.
struct GridLanes {
    int16_t g[kLanes];
};

inline GridLanes GridValues(const UnpairedSide &side) {
    // Worked out in every lane, read only in the mask's, which lie on the
    // picture.
    int16_t block[kLanes];
    for (int k = 0; k < kLanes; ++k) {
        block[k] = static_cast<int16_t>((side.y[k] >> 4) * kBlockColumns + (side.x[k] >> 4));
    }
    GridLanes grid = {};
    for (uint32_t slots = side.slots; slots != 0; slots &= slots - 1) {
        const int k = LowestBit(slots);
        grid.g[k] = side.otherGrid[block[k]];
    }
    return grid;
}

inline void WeighLane(const UnpairedSide &side, const GridLanes &grid, int k, uint16_t &u,
                      uint16_t &v) {
    const int16_t w = LaneWeight(grid.g[k], side.quality[k]);
    u = static_cast<uint16_t>(u + w);
    v = static_cast<uint16_t>(v + (w & LaneNear(side.x[k], side.y[k], static_cast<int16_t>(side.cx),
                                                static_cast<int16_t>(side.cy))));
}

// UnpairedPenalty of one side or of both summed, the two in shared passes:
// every lane is weighed in a fixed trip count that vectorises.
template <int kSides> UnpairedWeights UnpairedWeightsOf(const UnpairedSide (&sides)[kSides]) {
    static_assert(kSides == 1 || kSides == 2, "one side or both");
    const GridLanes first = GridValues(sides[0]);
    const GridLanes second = kSides == 2 ? GridValues(sides[kSides - 1]) : GridLanes{};
    uint16_t u = 0;
    uint16_t v = 0;
    for (int k = 0; k < kLanes; ++k) {
        WeighLane(sides[0], first, k, u, v);
        if constexpr (kSides == 2) {
            WeighLane(sides[1], second, k, u, v);
        }
    }
    return UnpairedWeights{u, v};
}

// A's slots lie in B's frame about B's anchor, weighed by B's grid; B's the
// other way round.
UnpairedSide SideA(const SlotAlignment &s, const uint8_t *gridOfB) {
    return UnpairedSide{s.aMovedX, s.aMovedY, s.aQuality, s.aUnpaired, s.bx, s.by, gridOfB};
}

UnpairedSide SideB(const SlotAlignment &s, const uint8_t *gridOfA) {
    return UnpairedSide{s.bMovedX, s.bMovedY, s.bQuality, s.bUnpaired, s.ax, s.ay, gridOfA};
}

} // namespace

namespace {

// CombineRotationTerms decreases as either unpaired weight grows, and never
// sees weights below the floor: this is the most that weights of at least
// u and v can give.
int32_t RotationScoreBound(PairSums sums, int32_t penalty, int32_t u, int32_t v, int pairCount) {
    return CombineRotationTerms(sums, penalty,
                                UnpairedWeights{Max(u, kUnpairedFloor), Max(v, kUnpairedFloor)},
                                UnpairedWeights{0, 0}, pairCount);
}

} // namespace

int32_t RotationScore(const TemplateModel &a, const TemplateModel &b, const SlotAlignment &s,
                      PairSums sums, int32_t floor) {
    const int32_t penalty = s.penalty;
    if (sums.s1 <= penalty && sums.s2 <= penalty) {
        return 0;
    }
    // The bounds are tried only where few pairs scale the score down:
    // elsewhere they seldom save the unpaired weights they cost a fraction
    // of, and only the sum of both sides counts.
    if (s.pairCount >= kFullPairCount) {
        const UnpairedSide both[] = {SideA(s, b.blockQuality), SideB(s, a.blockQuality)};
        return CombineRotationTerms(sums, penalty, UnpairedWeightsOf(both), UnpairedWeights{0, 0},
                                    s.pairCount);
    }
    if (RotationScoreBound(sums, penalty, 0, 0, s.pairCount) <= floor) {
        return floor;
    }
    const UnpairedSide sideA[] = {SideA(s, b.blockQuality)};
    const UnpairedWeights wA = UnpairedWeightsOf(sideA);
    if (RotationScoreBound(sums, penalty, wA.u, wA.v, s.pairCount) <= floor) {
        return floor;
    }
    const UnpairedSide sideB[] = {SideB(s, a.blockQuality)};
    const UnpairedWeights wB = UnpairedWeightsOf(sideB);
    return CombineRotationTerms(sums, penalty, wA, wB, s.pairCount);
}

bool AnchorsAgree(const AnchorCandidate &p, const AnchorCandidate &q, const TemplateModel &a,
                  const TemplateModel &b) {
    const Minutia &pA = a.minutiae[p.indexA];
    const Minutia &pB = b.minutiae[p.indexB];
    const Minutia &qA = a.minutiae[q.indexA];
    const Minutia &qB = b.minutiae[q.indexB];
    const int32_t dA = FloorSqrt(SquaredDistance(qA.x, qA.y, pA.x, pA.y));
    const int32_t dB = FloorSqrt(SquaredDistance(qB.x, qB.y, pB.x, pB.y));
    return Abs(dA - dB) <= kCombineTolerance;
}

uint32_t CandidateAgreement(const AnchorCandidate *candidates, int n, const TemplateModel &a,
                            const TemplateModel &b) {
    uint32_t agreement = 0;
    for (int p = 0; p < n; ++p) {
        for (int q = p + 1; q < n; ++q) {
            if (AnchorsAgree(candidates[p], candidates[q], a, b)) {
                agreement |= AgreementBit(p, q) | AgreementBit(q, p);
            }
        }
    }
    return agreement;
}

int CombineScores(const int32_t *scores, int n, uint32_t agreement) {
    return CombineScoresBy(scores, n,
                           [agreement](int p, int q) { return CandidatesAgree(agreement, p, q); });
}

} // namespace trovemark
