// Pairing the slots of one rotation: the polar entries about A's anchor,
// the partner filter that leaves each A slot the B slots it can pair with,
// and the pairing with its pair sums.
#pragma once

#include "alignment.h"
#include "geometry.h"
#include "int_math.h"
#include "scoring.h"
#include "slot_lanes.h"
#include "template_model.h"

#include <cstdint>

namespace trovemark {

inline void PolarOf(int32_t dx, int32_t dy, int16_t &distance, int16_t &direction) {
    if (Abs(dx) >= 128 || Abs(dy) >= 144) {
        const Polar half = LookupPolar(FloorShift(dy, 1), FloorShift(dx, 1));
        distance = static_cast<int16_t>(2 * half.distance);
        direction = static_cast<int16_t>(half.direction);
    } else {
        const Polar polar = LookupPolar(dy, dx);
        distance = static_cast<int16_t>(polar.distance);
        direction = static_cast<int16_t>(polar.direction);
    }
}

// PolarOf of the slots named, seen from (cx, cy), in lanes: only the table
// reads go slot by slot. The other lanes are left with some direction and
// distance 0.
void PolarOfLanes(const int16_t *x, const int16_t *y, uint32_t slots, int32_t cx, int32_t cy,
                  PolarLanes &polar);

// Polar entries of the slots named, seen from (cx, cy).
inline void PolarOfSlots(const int16_t *x, const int16_t *y, uint32_t slots, int32_t cx, int32_t cy,
                         PolarLanes &polar) {
    for (; slots != 0; slots &= slots - 1) {
        const int q = LowestBit(slots);
        PolarOf(x[q] - cx, y[q] - cy, polar.distance[q], polar.direction[q]);
    }
}

// Polar distances reach 2 x 193 where differences are halved.
constexpr int kMaxPolarDistance = 2 * 193;

// The largest direction tolerance of an A entry: the one at the smallest
// distance sum that passes the distance test.
constexpr int32_t DirectionToleranceAt(int32_t distance) {
    const int32_t leastSum = distance + Max(0, distance - kPairDistanceTolerance);
    return Max(kPairDirectionFloor, kPairDirectionBase - (leastSum >> kDirectionToleranceShift));
}

// The B slots each A slot can pair with in some rotation of one candidate.
// B's moved entries seen from A's anchor are its entries seen from its own
// anchor turned by the rotation, within the turned drifts, and each rotation
// lies within the spread of the anchors' angle difference: the tests with
// those margins hold for every rotation's partners, so the rotations only try
// these. An A slot only tries the B slots of the distance groups (of 11) and
// the angle window that its widened tests reach.
constexpr int kPartnerDistanceWidth = 11;
constexpr int kPartnerDistanceReach = 4;
constexpr int32_t kPartnerDistanceMargin =
    kPairDistanceTolerance + TurnedDistanceDrift(kMaxPolarDistance);
constexpr int kPartnerDistanceGroups =
    kMaxPolarDistance / kPartnerDistanceWidth + kPartnerDistanceReach;
// The angle test's tolerance with the jitter, widened by the spread.
constexpr int32_t kPartnerAngleTolerance = kPairAngleTolerance + kPairAngleJitter + kRotationSpread;
static_assert(TurnedDistanceDrift(kMaxPolarDistance) >= TurnedDistanceDrift(0), "widest drift");
static_assert(kPartnerDistanceReach * kPartnerDistanceWidth >=
                  2 * kPartnerDistanceMargin + 1 + kPartnerDistanceWidth - 1,
              "distance reach");
static_assert(360 % kAngleWindowStep == 0, "angle windows must tile the circle");
static_assert(kAngleWindowSpan >= 2 * kPartnerAngleTolerance + 1 + kAngleWindowStep - 1,
              "angle window");

// B's entries seen from its own anchor, grouped by distance.
struct PartnerSearch {
    PolarLanes polarB;
    uint32_t byDistance[kPartnerDistanceGroups];
};

void FillPartnerSearch(const CoordinateLanes &lanesB, int countB, const Minutia &anchorB,
                       int anchorIndexB, PartnerSearch &search);

// Filled for the A slots that some rotation keeps, as they come.
struct PartnerFilter {
    uint32_t partners[kLanes]; // by A slot, set for the filled ones
    uint32_t filled;
    uint32_t active; // the filled slots with any partner
};

void AddPartners(const Minutia *aMinutiae, const PolarLanes &polarA, uint32_t slots,
                 const Minutia *bMinutiae, const CoordinateLanes &lanesB,
                 const PartnerSearch &search, int32_t delta, PartnerFilter &filter);

// What the pair sums need besides the pairing.
struct PairSumInputs {
    const int16_t *bx; // B's moved coordinates
    const int16_t *by;
    int32_t ax; // A's anchor
    int32_t ay;
    uint32_t nearA; // A slots near A's anchor, by the pair sums' near test
};

// The score SumPairScores gives a pair, B's minutia moved to (bx, by).
inline int32_t PairScore(const Minutia &ma, const Minutia &mb, int32_t bx, int32_t by,
                         int32_t bTurn) {
    return 2 * Min(ma.quality, mb.quality) + kPairScoreBase +
           (ma.type == mb.type ? kPairSameTypeBonus : 0) - Abs(ma.x - bx) - Abs(ma.y - by) -
           CircularDistance(ma.angle - mb.angle + bTurn);
}

// Neither pair sum can exceed this: each A slot pairs with at most one of
// its partners and scores what that pair scores.
int32_t MostPairSums(const Minutia *aMinutiae, uint32_t aSlots, const PartnerFilter &filter,
                     const Minutia *bMinutiae, int32_t bTurn, uint32_t listedB, const int16_t *bx,
                     const int16_t *by);

// The pairs of one rotation as masks of the paired slots, with their
// SumPairScores.
struct SlotPairing {
    int count;
    uint32_t pairedA;
    uint32_t pairedB;
    PairSums sums;
};

// PairMinutiae with both lists given as slot masks: ascending bits are the
// lists' ascending slot order. An A slot tries only its filtered partners
// among B's listed slots, which hold every one that passes the tests. The
// pair sums are summed as the pairs are made. Static: a local function with
// one caller is inlined into ScoreCandidate, an external inline one was not.
static inline SlotPairing PairSlots(const Minutia *aMinutiae, const PolarLanes &pa, uint32_t aSlots,
                                    const PartnerFilter &filter, const Minutia *bMinutiae,
                                    int32_t bTurn, const PolarLanes &pb, uint32_t listedB,
                                    const PairSumInputs &in) {
    SlotPairing pairing{0, 0, 0, PairSums{0, 0}};
    uint32_t &taken = pairing.pairedB;
    PairSums &sums = pairing.sums;
    for (uint32_t restA = aSlots; restA != 0; restA &= restA - 1) {
        const int p = LowestBit(restA);
        const uint32_t near = filter.partners[p] & listedB;
        if (near == 0) {
            continue;
        }
        const int32_t distanceA = pa.distance[p];
        const int32_t directionA = pa.direction[p];
        const int32_t angleA = aMinutiae[p].angle;
        const uint8_t typeA = aMinutiae[p].type;
        int32_t bestCost = kPairCostStart;
        int bestQ = -1;
        for (uint32_t rest = near; rest != 0; rest &= rest - 1) {
            const int q = LowestBit(rest);
            const int32_t distanceSum = distanceA + pb.distance[q];
            const int32_t dd = Abs(distanceA - pb.distance[q]);
            if (dd > kPairDistanceTolerance ||
                dd > (distanceSum >> kDistanceToleranceShift) + kDistanceToleranceBase) {
                continue;
            }
            const int32_t da = Wrap(Abs(directionA - pb.direction[q]));
            if (da > Max(kPairDirectionFloor,
                         kPairDirectionBase - (distanceSum >> kDirectionToleranceShift))) {
                continue;
            }
            const int32_t dtheta = JitteredCircularDistance(angleA - bMinutiae[q].angle + bTurn);
            if (dtheta > kPairAngleTolerance) {
                continue;
            }
            const int32_t cost =
                dtheta + da + dd + (typeA != bMinutiae[q].type ? kPairTypeMismatchCost : 0);
            if (cost < bestCost) {
                bestCost = cost;
                bestQ = q;
            }
        }
        if (bestQ >= 0 && (taken & (1u << bestQ)) == 0) {
            taken |= 1u << bestQ;
            pairing.pairedA |= 1u << p;
            ++pairing.count;
            const Minutia &ma = aMinutiae[p];
            const Minutia &mb = bMinutiae[bestQ];
            const int32_t bx = in.bx[bestQ];
            const int32_t by = in.by[bestQ];
            const int32_t score = PairScore(ma, mb, bx, by, bTurn);
            sums.s1 += score;
            // The smaller squared distance with its low bits cleared is the
            // smaller of the two cleared.
            const int32_t dx = bx - in.ax;
            const int32_t dy = by - in.ay;
            if ((in.nearA >> p & 1u) != 0 || ((dx * dx + dy * dy) & ~3) <= kNearAnchorSquared) {
                sums.s2 += score;
            }
        }
    }
    return pairing;
}

} // namespace trovemark
