#include "alignment.h"

#include "geometry.h"
#include "int_math.h"
#include "scoring.h"

namespace trovemark {

namespace {

struct MovedPoint {
    int32_t x;
    int32_t y;
};

MovedPoint Move(int32_t x, int32_t y, int32_t ox, int32_t oy, int32_t tx, int32_t ty,
                RotationFactor f) {
    const int32_t dx = x - ox;
    const int32_t dy = y - oy;
    return MovedPoint{FloorShift(tx * 1024 + dx * f.c + dy * f.s, 10),
                      FloorShift(ty * 1024 - dx * f.s + dy * f.c, 10)};
}

inline void MoveReference(const ReferencePoints &ref, int32_t ox, int32_t oy, int32_t tx,
                          int32_t ty, RotationFactor f, ReferencePoints &moved) {
    moved = ReferencePoints{0, 0, 0, 0};
    if (ref.x1 != 0 && ref.y1 != 0) {
        const MovedPoint p = Move(ref.x1, ref.y1, ox, oy, tx, ty, f);
        moved.x1 = p.x;
        moved.y1 = p.y;
    }
    if (ref.x2 != 0 && ref.y2 != 0) {
        const MovedPoint p = Move(ref.x2, ref.y2, ox, oy, tx, ty, f);
        moved.x2 = p.x;
        moved.y2 = p.y;
    }
}

} // namespace

bool GatePasses(int32_t kA, int32_t countA, int32_t kB, int32_t countB) {
    const int32_t othersA = kA - 1;
    const int32_t othersB = kB - 1;
    return othersA >= kGateMinOthers && othersB >= kGateMinOthers &&
           (kGateShareFactor * othersA >= countA || kGateShareFactor * othersB >= countB);
}

namespace {

// The move loops run over every lane, used or not: a fixed trip count that
// vectorises without a remainder. A kept mask holds one bit per slot.
constexpr int kBlock = 8;
constexpr int kLanes = (kMaxUsedMinutiae + kBlock - 1) / kBlock * kBlock;
static_assert(kBlock == 8 && kLanes <= 32, "one mask bit per slot, eight per block");

int PopCount(uint32_t v) {
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    return static_cast<int>((((v + (v >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24);
}

// Bit k % 16 of a 16-bit half mask, for lanes compared in 16 bits.
constexpr int kHalfLanes = 16;
static_assert(kLanes == 2 * kHalfLanes, "two half masks");

struct HalfBits {
    uint16_t bit[kHalfLanes];
};

constexpr HalfBits MakeHalfBits() {
    HalfBits t{};
    for (int k = 0; k < kHalfLanes; ++k) {
        t.bit[k] = static_cast<uint16_t>(1u << k);
    }
    return t;
}

constexpr HalfBits kHalfBits = MakeHalfBits();

// Offsets from the anchor times 64 (sides below 300) and the factors (within
// +-1024) fit 16 bits, and so does every moved coordinate: the moves run in
// 16-bit lanes, eight to a vector.
constexpr int kOffsetScale = 64; // 64 x 1024 = 65536: the shift by 10 becomes a high half
static_assert(kOffsetScale * kPictureHeight < 32768 && kOffsetScale * 1024 == 65536, "16 bits");

static_assert(kCoordinateLanes == kLanes, "coordinate lanes are slot lanes");

// Lanes past the count land somewhere and are dropped by the count.
OffsetLanes Offsets(const CoordinateLanes &lanes, const Minutia &anchor) {
    OffsetLanes o;
    const int16_t x = static_cast<int16_t>(anchor.x);
    const int16_t y = static_cast<int16_t>(anchor.y);
    for (int k = 0; k < kLanes; ++k) {
        o.dx[k] = static_cast<int16_t>((lanes.x[k] - x) * kOffsetScale);
        o.dy[k] = static_cast<int16_t>((lanes.y[k] - y) * kOffsetScale);
    }
    return o;
}

// floor(a x b / 65536) and (a x b) mod 65536 of the 32-bit product, the two
// halves of a 16-bit multiply.
inline int16_t HighHalf(int16_t a, int16_t b) {
    return static_cast<int16_t>(FloorShift(a * b, 16));
}

inline uint16_t LowHalf(int16_t a, int16_t b) {
    return static_cast<uint16_t>(static_cast<uint32_t>(static_cast<uint16_t>(a)) *
                                 static_cast<uint16_t>(b));
}

// t + floor((a x f + b x g) / 65536), summing the halves: the low halves'
// carry is the only thing the high halves miss.
inline int16_t MovedCoordinate(int16_t t, int16_t a, int16_t f, int16_t b, int16_t g) {
    const uint16_t lowA = LowHalf(a, f);
    const uint16_t low = static_cast<uint16_t>(lowA + LowHalf(b, g));
    return static_cast<int16_t>(t + HighHalf(a, f) + HighHalf(b, g) + (low < lowA ? 1 : 0));
}

// Where a template's minutiae land in the other frame, and which are kept.
struct Landing {
    int16_t x[kLanes];
    int16_t y[kLanes];
    int16_t cell[kLanes];   // area mask cell, 0 off the picture
    int16_t refuse[kLanes]; // the cell value that drops the slot
    uint32_t kept;
    int count;
};

// Returned rather than filled through a reference, so that the compiler
// knows the lanes written do not alias the offsets read. kCornerRefuses: cell
// 0 holds 1, so every slot is dropped by 1 and no refuse lanes are needed.
template <bool kCornerRefuses>
Landing LandOn(const OffsetLanes &o, int count, int32_t tx, int32_t ty, RotationFactor f,
               const uint8_t *otherAreaMask) {
    Landing l;
    const int16_t x0 = static_cast<int16_t>(tx);
    const int16_t y0 = static_cast<int16_t>(ty);
    const int16_t s = static_cast<int16_t>(f.s);
    const int16_t minusS = static_cast<int16_t>(-f.s);
    const int16_t c = static_cast<int16_t>(f.c);
    // Off the picture the slot reads cell 0 and is dropped whatever it holds.
    const int16_t offPicture = otherAreaMask[0];
    for (int k = 0; k < kLanes; ++k) {
        const int16_t x = MovedCoordinate(x0, o.dx[k], c, o.dy[k], s);
        const int16_t y = MovedCoordinate(y0, o.dx[k], minusS, o.dy[k], c);
        const bool on = (static_cast<uint16_t>(x) < static_cast<uint16_t>(kPictureWidth)) &
                        (static_cast<uint16_t>(y) < static_cast<uint16_t>(kPictureHeight));
        l.x[k] = x;
        l.y[k] = y;
        l.cell[k] = on ? static_cast<int16_t>((y >> 3) * kAreaMaskColumns + (x >> 3)) : 0;
        if (!kCornerRefuses) {
            l.refuse[k] = on ? 1 : offPicture;
        }
    }
    // The cells are read one by one (eight per step, written out: the loop
    // overhead was most of it); the compares and the mask run in lanes.
    int16_t value[kLanes];
    for (int k0 = 0; k0 < kLanes; k0 += kBlock) {
        const uint8_t *mask = otherAreaMask;
        const int16_t *cell = l.cell + k0;
        int16_t *v = value + k0;
        v[0] = mask[cell[0]];
        v[1] = mask[cell[1]];
        v[2] = mask[cell[2]];
        v[3] = mask[cell[3]];
        v[4] = mask[cell[4]];
        v[5] = mask[cell[5]];
        v[6] = mask[cell[6]];
        v[7] = mask[cell[7]];
    }
    uint16_t low = 0;
    uint16_t high = 0;
    for (int k = 0; k < kHalfLanes; ++k) {
        if (kCornerRefuses) {
            low |= value[k] != 1 ? kHalfBits.bit[k] : 0;
            high |= value[k + kHalfLanes] != 1 ? kHalfBits.bit[k] : 0;
        } else {
            low |= value[k] != l.refuse[k] ? kHalfBits.bit[k] : 0;
            high |= value[k + kHalfLanes] != l.refuse[k + kHalfLanes] ? kHalfBits.bit[k] : 0;
        }
    }
    uint32_t kept = static_cast<uint32_t>(high) << kHalfLanes | low;
    kept &= count < 32 ? (1u << count) - 1 : ~0u;
    const int n = PopCount(kept);
    l.kept = kept;
    l.count = n;
    return l;
}

// Decoded masks hold 1 in their outer ring, cell 0 among it.
Landing Land(const OffsetLanes &o, int count, int32_t tx, int32_t ty, RotationFactor f,
             const uint8_t *otherAreaMask) {
    if (otherAreaMask[0] == 1) {
        return LandOn<true>(o, count, tx, ty, f, otherAreaMask);
    }
    return LandOn<false>(o, count, tx, ty, f, otherAreaMask);
}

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

// Slots on the picture give table keys within 16 bits.
static_assert(kGeometryTableRows * kGeometryTableColumns < 32768, "16-bit table keys");

// PolarOf of the slots named, seen from (cx, cy), in lanes: only the table
// reads go slot by slot. The other lanes are left with some direction and
// distance 0.
void PolarOfLanes(const int16_t *x, const int16_t *y, uint32_t slots, int32_t cx, int32_t cy,
                  PolarLanes &polar) {
    const int16_t x0 = static_cast<int16_t>(cx);
    const int16_t y0 = static_cast<int16_t>(cy);
    int16_t key[kLanes];
    int16_t base[kLanes];   // direction where the quadrant starts
    int16_t minus[kLanes];  // all ones where the quadrant counts the table backwards
    int16_t halved[kLanes]; // all ones where the differences were halved
    for (int k = 0; k < kLanes; ++k) {
        const int16_t dx = static_cast<int16_t>(x[k] - x0);
        const int16_t dy = static_cast<int16_t>(y[k] - y0);
        const int16_t minusDx = static_cast<int16_t>(-dx);
        const int16_t minusDy = static_cast<int16_t>(-dy);
        const int16_t adx = dx > minusDx ? dx : minusDx;
        const int16_t ady = dy > minusDy ? dy : minusDy;
        const int16_t half =
            static_cast<int16_t>(-static_cast<int16_t>((adx >= 128) | (ady >= 144)));
        // Halving rounds towards minus infinity, so an odd negative
        // difference halves to the larger magnitude.
        const int16_t negativeX = dx < 0 ? 1 : 0;
        const int16_t negativeY = dy < 0 ? 1 : 0;
        const int16_t halfX = static_cast<int16_t>(static_cast<int16_t>(adx + negativeX) >> 1);
        const int16_t halfY = static_cast<int16_t>(static_cast<int16_t>(ady + negativeY) >> 1);
        const int16_t hx = static_cast<int16_t>((halfX & half) | (adx & ~half));
        const int16_t hy = static_cast<int16_t>((halfY & half) | (ady & ~half));
        key[k] = static_cast<int16_t>(hy * kGeometryTableColumns + hx);
        halved[k] = half;
        base[k] = static_cast<int16_t>(dx >= 0 ? (dy >= 0 ? 0 : 360) : 180);
        minus[k] = static_cast<int16_t>(-static_cast<int16_t>((dx >= 0) != (dy >= 0)));
    }
    const unsigned char *directions = &DirectionTable[0][0];
    const unsigned char *distances = &DistanceTable[0][0];
    int16_t t[kLanes] = {};
    int16_t d[kLanes] = {};
    for (uint32_t rest = slots; rest != 0; rest &= rest - 1) {
        const int q = LowestBit(rest);
        t[q] = directions[key[q]];
        d[q] = distances[key[q]];
    }
    for (int k = 0; k < kLanes; ++k) {
        polar.direction[k] = static_cast<int16_t>(base[k] + ((t[k] ^ minus[k]) - minus[k]));
        polar.distance[k] = static_cast<int16_t>(d[k] + (d[k] & halved[k]));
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

// A turned angle (an angle less the anchors' difference) lies in -180..539.
constexpr int kTurnedAngles = 720;

// By distance, the bounds of the tests an entry at that distance can meet;
// by turned angle, the window that holds the angles its test can reach.
struct PartnerTables {
    uint8_t firstDistanceGroup[kMaxPolarDistance + 1];
    uint8_t distanceTolerance[kMaxPolarDistance + 1];  // the largest of an A entry
    uint8_t directionTolerance[kMaxPolarDistance + 1]; // the same, widened by the spread
    uint8_t distanceDrift[kMaxPolarDistance + 1];
    uint8_t directionDrift[kMaxPolarDistance + 1];
    uint8_t angleWindow[kTurnedAngles]; // at the turned angle + 180
};

constexpr PartnerTables MakePartnerTables() {
    PartnerTables t{};
    for (int32_t d = 0; d <= kMaxPolarDistance; ++d) {
        t.firstDistanceGroup[d] =
            static_cast<uint8_t>(Max(d - kPartnerDistanceMargin, 0) / kPartnerDistanceWidth);
        // The largest sum is reached with the largest difference.
        t.distanceTolerance[d] = static_cast<uint8_t>(Min(
            kPairDistanceTolerance, ((2 * d + kPairDistanceTolerance) >> kDistanceToleranceShift) +
                                        kDistanceToleranceBase));
        t.directionTolerance[d] = static_cast<uint8_t>(DirectionToleranceAt(d) + kRotationSpread);
        t.distanceDrift[d] = static_cast<uint8_t>(TurnedDistanceDrift(d));
        t.directionDrift[d] = static_cast<uint8_t>(Min(TurnedDirectionDrift(d), 180));
    }
    for (int a = 0; a < kTurnedAngles; ++a) {
        int32_t low = a - 180 - kPartnerAngleTolerance;
        while (low < 0) {
            low += 360;
        }
        t.angleWindow[a] = static_cast<uint8_t>(low % 360 / kAngleWindowStep);
    }
    return t;
}

constexpr PartnerTables kPartnerTables = MakePartnerTables();

// B's entries seen from its own anchor, grouped by distance.
struct PartnerSearch {
    PolarLanes polarB;
    uint32_t byDistance[kPartnerDistanceGroups];
};

void FillPartnerSearch(const CoordinateLanes &lanesB, int countB, const Minutia &anchorB,
                       int anchorIndexB, PartnerSearch &search) {
    const uint32_t othersB = ((1u << countB) - 1) & ~(1u << anchorIndexB);
    PolarOfLanes(lanesB.x, lanesB.y, othersB, anchorB.x, anchorB.y, search.polarB);
    for (uint32_t &group : search.byDistance) {
        group = 0;
    }
    for (uint32_t restB = othersB; restB != 0; restB &= restB - 1) {
        const int q = LowestBit(restB);
        search.byDistance[search.polarB.distance[q] / kPartnerDistanceWidth] |= 1u << q;
    }
}

// Filled for the A slots that some rotation keeps, as they come.
struct PartnerFilter {
    uint32_t partners[kLanes]; // by A slot, set for the filled ones
    uint32_t filled;
    uint32_t active; // the filled slots with any partner
};

void AddPartners(const Minutia *aMinutiae, const PolarLanes &polarA, uint32_t slots,
                 const Minutia *bMinutiae, const CoordinateLanes &lanesB,
                 const PartnerSearch &search, int32_t delta, PartnerFilter &filter) {
    const PartnerTables &t = kPartnerTables;
    const uint32_t *byDistance = search.byDistance;
    const PolarLanes &polarB = search.polarB;
    for (uint32_t restA = slots; restA != 0; restA &= restA - 1) {
        const int p = LowestBit(restA);
        const int32_t distanceA = polarA.distance[p];
        const int32_t angleA = aMinutiae[p].angle - delta;
        const int d = t.firstDistanceGroup[distanceA];
        const uint32_t near =
            (byDistance[d] | byDistance[d + 1] | byDistance[d + 2] | byDistance[d + 3]) &
            lanesB.angleWindow[t.angleWindow[angleA + 180]];
        const int32_t distanceTolerance = t.distanceTolerance[distanceA];
        const int32_t directionTolerance = t.directionTolerance[distanceA];
        const int32_t directionA = polarA.direction[p] - delta;
        uint32_t partners = 0;
        for (uint32_t rest = near; rest != 0; rest &= rest - 1) {
            const int q = LowestBit(rest);
            const int32_t distanceB = polarB.distance[q];
            // The direction test first: it passes least often.
            if (CircularDistance(directionA - polarB.direction[q]) <=
                    directionTolerance + t.directionDrift[distanceB] &&
                CircularDistance(angleA - bMinutiae[q].angle) <= kPartnerAngleTolerance &&
                Abs(distanceA - distanceB) <= distanceTolerance + t.distanceDrift[distanceB]) {
                partners |= 1u << q;
            }
        }
        filter.partners[p] = partners;
        filter.active |= partners != 0 ? 1u << p : 0;
    }
    filter.filled |= slots;
}

// Polar entries of the slots named, seen from (cx, cy).
void PolarOfSlots(const int16_t *x, const int16_t *y, uint32_t slots, int32_t cx, int32_t cy,
                  PolarLanes &polar) {
    for (; slots != 0; slots &= slots - 1) {
        const int q = LowestBit(slots);
        PolarOf(x[q] - cx, y[q] - cy, polar.distance[q], polar.direction[q]);
    }
}

// The lanes whose x is above 0.
uint32_t PositiveX(const int16_t *x) {
    uint16_t low = 0;
    uint16_t high = 0;
    for (int k = 0; k < kHalfLanes; ++k) {
        low |= x[k] > 0 ? kHalfBits.bit[k] : 0;
        high |= x[k + kHalfLanes] > 0 ? kHalfBits.bit[k] : 0;
    }
    return static_cast<uint32_t>(high) << kHalfLanes | low;
}

// The lanes near (cx, cy) by the pair sums' near test, the squared distance
// with its two lowest bits cleared.
uint32_t NearLanes(const int16_t *x, const int16_t *y, int32_t cx, int32_t cy) {
    const int16_t x0 = static_cast<int16_t>(cx);
    const int16_t y0 = static_cast<int16_t>(cy);
    bool near[kLanes];
    for (int k = 0; k < kLanes; ++k) {
        near[k] = (NearSquared16(x[k], y[k], x0, y0) & ~3) <= kNearAnchorSquared;
    }
    uint16_t low = 0;
    uint16_t high = 0;
    for (int k = 0; k < kHalfLanes; ++k) {
        low |= near[k] ? kHalfBits.bit[k] : 0;
        high |= near[k + kHalfLanes] ? kHalfBits.bit[k] : 0;
    }
    return static_cast<uint32_t>(high) << kHalfLanes | low;
}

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
                     const int16_t *by) {
    int32_t most = 0;
    for (uint32_t restA = aSlots; restA != 0; restA &= restA - 1) {
        const int p = LowestBit(restA);
        int32_t best = 0;
        for (uint32_t rest = filter.partners[p] & listedB; rest != 0; rest &= rest - 1) {
            const int q = LowestBit(rest);
            best = Max(best, PairScore(aMinutiae[p], bMinutiae[q], bx[q], by[q], bTurn));
        }
        most += best;
    }
    return most;
}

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
// pair sums are summed as the pairs are made.
SlotPairing PairSlots(const Minutia *aMinutiae, const PolarLanes &pa, uint32_t aSlots,
                      const PartnerFilter &filter, const Minutia *bMinutiae, int32_t bTurn,
                      const PolarLanes &pb, uint32_t listedB, const PairSumInputs &in) {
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

} // namespace

void FillCoordinateLanes(const TemplateModel &model, CoordinateLanes &lanes) {
    for (int k = 0; k < kLanes; ++k) {
        lanes.x[k] = 0;
        lanes.y[k] = 0;
        lanes.quality[k] = 0;
    }
    for (int k = 0; k < model.count; ++k) {
        lanes.x[k] = static_cast<int16_t>(model.minutiae[k].x);
        lanes.y[k] = static_cast<int16_t>(model.minutiae[k].y);
        lanes.quality[k] = model.minutiae[k].quality;
    }
    // Windows across 0 degrees take the first steps again.
    uint32_t bySteps[kAngleWindows + kAngleWindowSpan / kAngleWindowStep - 1] = {};
    for (int k = 0; k < model.count; ++k) {
        bySteps[model.minutiae[k].angle / kAngleWindowStep] |= 1u << k;
    }
    for (int k = 0; k + 1 < kAngleWindowSpan / kAngleWindowStep; ++k) {
        bySteps[kAngleWindows + k] = bySteps[k];
    }
    static_assert(kAngleWindowSpan == 4 * kAngleWindowStep, "four steps per window");
    for (int w = 0; w < kAngleWindows; ++w) {
        lanes.angleWindow[w] = bySteps[w] | bySteps[w + 1] | bySteps[w + 2] | bySteps[w + 3];
    }
    // Decoded masks close their outer ring, so this is normally false.
    static_assert(kAreaMaskRows % 4 == 0, "four rows per step");
    const uint8_t *column = model.areaMask;
    unsigned open = 0;
    for (int r = 0; r < kAreaMaskRows; r += 4, column += 4 * kAreaMaskColumns) {
        open |= (column[0] ^ 1u) | (column[kAreaMaskColumns] ^ 1u) |
                (column[2 * kAreaMaskColumns] ^ 1u) | (column[3 * kAreaMaskColumns] ^ 1u);
    }
    lanes.keepsColumnZero = open != 0;
}

namespace {

// The steps of the fast ScoreCandidate. Each gives, on slot masks and lanes,
// what the reference stage its comment names gives on whole slot records.

// What a candidate's five rotations share: the anchors and their angle
// difference, both templates' offsets from their anchor, and A's polar
// entries about its anchor, which no rotation changes.
struct CandidateFrame {
    int anchorIndexA;
    int anchorIndexB;
    int32_t ax;
    int32_t ay;
    int32_t bx;
    int32_t by;
    int32_t delta; // A's anchor angle less B's, in (-180, 180]
    OffsetLanes offsetA;
    OffsetLanes offsetB;
    PolarLanes polarA;
    uint32_t listedA; // the slots BuildPolarList over A-kept lists, whatever is kept
    uint32_t nearA;   // those near A's anchor by the pair sums' near test
    uint32_t othersB; // every B slot but the anchor
};

// PolarOfLanes of a template's slots about its anchor.
inline PolarLanes PolarLanesOf(const CoordinateLanes &lanes, uint32_t slots,
                               const Minutia &anchor) {
    PolarLanes polar;
    PolarOfLanes(lanes.x, lanes.y, slots, anchor.x, anchor.y, polar);
    return polar;
}

inline AnchorFrameA FrameOfAnchor(const CoordinateLanes &lanesA, int indexA,
                                  const Minutia &anchorA) {
    // The lanes past the count hold x 0.
    const uint32_t listedA = PositiveX(lanesA.x) & ~(1u << indexA);
    return AnchorFrameA{Offsets(lanesA, anchorA), PolarLanesOf(lanesA, listedA, anchorA), listedA,
                        NearLanes(lanesA.x, lanesA.y, anchorA.x, anchorA.y) & listedA};
}

// Built in place, from values returned rather than filled through
// references: the compiler then knows the lanes written alias nothing read.
inline CandidateFrame FrameCandidate(const TemplateModel &a, const CoordinateLanes &lanesA,
                                     const TemplateModel &b, const CoordinateLanes &lanesB,
                                     const AnchorCandidate &candidate,
                                     const AnchorFramesA *framesA) {
    const Minutia &anchorA = a.minutiae[candidate.indexA];
    const Minutia &anchorB = b.minutiae[candidate.indexB];
    const AnchorFrameA frameA = framesA != nullptr
                                    ? framesA->of[candidate.indexA]
                                    : FrameOfAnchor(lanesA, candidate.indexA, anchorA);
    return CandidateFrame{candidate.indexA,
                          candidate.indexB,
                          anchorA.x,
                          anchorA.y,
                          anchorB.x,
                          anchorB.y,
                          HalfTurnRange(anchorA.angle - anchorB.angle),
                          frameA.offset,
                          Offsets(lanesB, anchorB),
                          frameA.polar,
                          frameA.listed,
                          frameA.near,
                          ~(1u << candidate.indexB)};
}

// TransformMinutiae both ways at rotation r of the spread.
struct RotationLandings {
    int32_t rotBA;
    RotationFactor fA; // A into B's frame
    RotationFactor fB; // B into A's frame
    Landing landA;
    Landing landB;
};

inline RotationLandings LandRotation(const TemplateModel &a, const TemplateModel &b,
                                     const CandidateFrame &f, int32_t r) {
    const int32_t rotAB = HalfTurnRange(f.delta + r);
    const int32_t rotBA = HalfTurnRange(-(f.delta + r));
    const RotationFactor fA = RotationFactors(rotAB);
    const RotationFactor fB = RotationFactors(rotBA);
    return RotationLandings{rotBA, fA, fB, Land(f.offsetA, a.count, f.bx, f.by, fA, b.areaMask),
                            Land(f.offsetB, b.count, f.ax, f.ay, fB, a.areaMask)};
}

// The slots BuildPolarList over B-moved lists: kept, not the anchor, x above
// 0 (which only a mask that keeps a cell of column 0 lets through).
inline uint32_t ListedB(const CandidateFrame &f, const Landing &landB,
                        const CoordinateLanes &lanesA) {
    uint32_t listed = landB.kept & f.othersB;
    if (lanesA.keepsColumnZero) {
        listed &= PositiveX(landB.x);
    }
    return listed;
}

// The partner filter brought up to the A slots this rotation keeps: B's
// entries about its own anchor are worked out once some rotation passes the
// gate, each A slot's partners once some rotation keeps it.
inline void AddKeptSlots(const TemplateModel &a, const TemplateModel &b,
                         const CoordinateLanes &lanesB, const CandidateFrame &f, uint32_t keptA,
                         PartnerSearch &search, bool &searchFilled, PartnerFilter &filter) {
    const uint32_t fresh = keptA & f.listedA & ~filter.filled;
    if (fresh == 0) {
        return;
    }
    if (!searchFilled) {
        FillPartnerSearch(lanesB, b.count, b.minutiae[f.anchorIndexB], f.anchorIndexB, search);
        searchFilled = true;
    }
    AddPartners(a.minutiae, f.polarA, fresh, b.minutiae, lanesB, search, f.delta, filter);
}

// The B slots that some kept A slot can pair with: only they need B's polar
// entries, and none means no pair.
inline uint32_t WantedB(const PartnerFilter &filter, uint32_t aSlots, uint32_t listedB) {
    uint32_t wanted = 0;
    for (uint32_t rest = aSlots; rest != 0; rest &= rest - 1) {
        wanted |= filter.partners[LowestBit(rest)];
    }
    return wanted & listedB;
}

// ReferencePenalty of the reference points moved at this rotation.
inline int32_t MovedReferencePenalty(const TemplateModel &a, const TemplateModel &b,
                                     const CandidateFrame &f, const RotationLandings &l) {
    ReferencePoints aReferenceMoved;
    ReferencePoints bReferenceMoved;
    MoveReference(a.referencePoints, f.ax, f.ay, f.bx, f.by, l.fA, aReferenceMoved);
    MoveReference(b.referencePoints, f.bx, f.by, f.ax, f.ay, l.fB, bReferenceMoved);
    return ReferencePenalty(a, b, aReferenceMoved, bReferenceMoved);
}

// BuildPolarList over B-moved (the wanted slots only), PairMinutiae and
// SumPairScores in one pass.
inline SlotPairing PairRotation(const TemplateModel &a, const TemplateModel &b,
                                const CandidateFrame &f, const RotationLandings &l,
                                const PartnerFilter &filter, uint32_t aSlots, uint32_t listedB,
                                uint32_t wanted) {
    PolarLanes polarB;
    PolarOfSlots(l.landB.x, l.landB.y, wanted, f.ax, f.ay, polarB);
    return PairSlots(a.minutiae, f.polarA, aSlots, filter, b.minutiae, l.rotBA, polarB, listedB,
                     PairSumInputs{l.landB.x, l.landB.y, f.ax, f.ay, f.nearA});
}

// The alignment as the fast RotationScore reads it: UnpairedPenalty's slots
// are the kept ones left unpaired, anchors and slots whose x is 0 excluded.
inline SlotAlignment SlotsOf(const CandidateFrame &f, const CoordinateLanes &lanesA,
                             const CoordinateLanes &lanesB, const RotationLandings &l,
                             const SlotPairing &pairing, uint32_t listedB, int32_t penalty) {
    SlotAlignment s;
    s.ax = f.ax;
    s.ay = f.ay;
    s.bx = f.bx;
    s.by = f.by;
    s.aMovedX = l.landA.x;
    s.aMovedY = l.landA.y;
    s.bMovedX = l.landB.x;
    s.bMovedY = l.landB.y;
    s.aQuality = lanesA.quality;
    s.bQuality = lanesB.quality;
    s.aUnpaired = l.landA.kept & ~(1u << f.anchorIndexA) & ~pairing.pairedA;
    if (lanesB.keepsColumnZero) {
        s.aUnpaired &= PositiveX(l.landA.x);
    }
    s.bUnpaired = listedB & ~pairing.pairedB;
    s.pairCount = pairing.count;
    s.penalty = penalty;
    return s;
}

// Whether the rotation provably scores no more than floor, without pairing.
// Its pairs join A slots with partners among B's listed slots, so:
// - each pair scores at most the best score its A slot has with a partner,
//   and counting only positive bests, S1 and S2 are both at most M, the sum
//   of those bests over the A slots (MostPairSums);
// - an A slot with no such partner and a B slot no A slot has as partner
//   stay unpaired, and the unpaired weights only add up (none is negative),
//   so U and V are at least the weights of those slots alone;
// - there are at most as many pairs as A slots with partners, and as B slots
//   named as partners.
// CombineRotationTerms grows with S1 and S2 and with the pair count, and
// shrinks as U and V grow; RotationScore of the alignment that has exactly
// these sums, slots and count is the most the rotation can score.
inline bool RotationAtMost(const TemplateModel &a, const TemplateModel &b, const CandidateFrame &f,
                           const CoordinateLanes &lanesA, const CoordinateLanes &lanesB,
                           const RotationLandings &l, const PartnerFilter &filter, uint32_t aSlots,
                           uint32_t listedB, uint32_t wanted, int32_t penalty, int32_t most,
                           int32_t floor) {
    uint32_t pairable = 0;
    for (uint32_t rest = aSlots; rest != 0; rest &= rest - 1) {
        const int p = LowestBit(rest);
        pairable |= (filter.partners[p] & listedB) != 0 ? 1u << p : 0;
    }
    SlotPairing ceiling;
    ceiling.count = Min(PopCount(pairable), PopCount(wanted));
    ceiling.pairedA = pairable;
    ceiling.pairedB = wanted;
    ceiling.sums = PairSums{most, most};
    return RotationScore(a, b, SlotsOf(f, lanesA, lanesB, l, ceiling, listedB, penalty),
                         ceiling.sums, floor) <= floor;
}

// Whether no rotation of the candidate can score more than floor, before any
// is landed; the filter filled for every listed A slot. Every pair of every
// rotation joins an A slot with one of the partners the filter left it, and
// scores 2 min(qualities) + 5 (+10 for equal types) less its offsets and its
// angle difference, and that is at least the difference with the anchors'
// turn less the spread, which every rotation lies within. So S1 and S2 are
// at most the sum, over the A slots with partners, of their best such score,
// and there are at most as many pairs as such slots. With the penalty and
// the unpaired weights at their least (0, and the floor CombineRotationTerms
// puts under them), CombineRotationTerms of that is the most any rotation
// can score.
inline bool CandidateAtMost(const Minutia *aMinutiae, const Minutia *bMinutiae, int32_t delta,
                            const PartnerFilter &filter, int32_t floor) {
    int32_t most = 0;
    int slots = 0;
    for (uint32_t restA = filter.active; restA != 0; restA &= restA - 1) {
        const int p = LowestBit(restA);
        const Minutia &ma = aMinutiae[p];
        int32_t best = 0;
        for (uint32_t rest = filter.partners[p]; rest != 0; rest &= rest - 1) {
            const Minutia &mb = bMinutiae[LowestBit(rest)];
            const int32_t turned = CircularDistance(ma.angle - delta - mb.angle);
            best = Max(best, 2 * Min(ma.quality, mb.quality) + kPairScoreBase +
                                 (ma.type == mb.type ? kPairSameTypeBonus : 0) -
                                 Max(0, turned - kRotationSpread));
        }
        most += best;
        ++slots;
    }
    return slots == 0 || CombineRotationTerms(PairSums{most, most}, 0, UnpairedWeights{0, 0},
                                              UnpairedWeights{0, 0}, slots) <= floor;
}

} // namespace

void PrepareAnchorFrames(const TemplateModel &a, const CoordinateLanes &lanesA,
                         AnchorFramesA &frames) {
    for (int i = 0; i < a.count; ++i) {
        frames.of[i] = FrameOfAnchor(lanesA, i, a.minutiae[i]);
    }
}

void ScoreCandidate(const TemplateModel &a, const CoordinateLanes &lanesA, const TemplateModel &b,
                    const CoordinateLanes &lanesB, AnchorCandidate &candidate, int32_t enough,
                    int32_t floor, const AnchorFramesA *framesA) {
    const CandidateFrame f = FrameCandidate(a, lanesA, b, lanesB, candidate, framesA);
    PartnerSearch search; // filled once a rotation passes the gate
    bool searchFilled = false;
    PartnerFilter filter;
    filter.filled = 0;
    filter.active = 0;
    int32_t best = 0;
    // Given a floor, a candidate bound to score no more than it is not
    // aligned at all; the partners of every listed A slot, which the
    // rotations would mostly ask for anyway, are worked out first for that.
    if (floor > 0) {
        FillPartnerSearch(lanesB, b.count, b.minutiae[f.anchorIndexB], f.anchorIndexB, search);
        searchFilled = true;
        AddPartners(a.minutiae, f.polarA, f.listedA, b.minutiae, lanesB, search, f.delta, filter);
        if (CandidateAtMost(a.minutiae, b.minutiae, f.delta, filter, floor)) {
            candidate.score = 0;
            return;
        }
    }
    for (int32_t r = -kRotationSpread; r <= kRotationSpread; ++r) {
        const RotationLandings l = LandRotation(a, b, f, r);
        if (!GatePasses(l.landA.count, a.count, l.landB.count, b.count)) {
            continue;
        }
        const uint32_t listedB = ListedB(f, l.landB, lanesA);
        AddKeptSlots(a, b, lanesB, f, l.landA.kept, search, searchFilled, filter);
        // Active slots are listed, kept and have partners.
        const uint32_t aSlots = l.landA.kept & filter.active;
        const uint32_t wanted = WantedB(filter, aSlots, listedB);
        if (wanted == 0) {
            continue; // no pairs
        }
        const int32_t penalty = MovedReferencePenalty(a, b, f, l);
        // Both sums at most the penalty score 0, which changes nothing while
        // best is below enough.
        if (penalty > 0 && best < enough &&
            MostPairSums(a.minutiae, aSlots, filter, b.minutiae, l.rotBA, listedB, l.landB.x,
                         l.landB.y) <= penalty) {
            continue;
        }
        // Given a floor, a rotation bound to score no more than it need not
        // be paired.
        if (floor > best &&
            RotationAtMost(a, b, f, lanesA, lanesB, l, filter, aSlots, listedB, wanted, penalty,
                           MostPairSums(a.minutiae, aSlots, filter, b.minutiae, l.rotBA, listedB,
                                        l.landB.x, l.landB.y),
                           floor)) {
            continue;
        }
        const SlotPairing pairing = PairRotation(a, b, f, l, filter, aSlots, listedB, wanted);
        if (pairing.count == 0) {
            continue;
        }
        // The penalty is never negative: sums at most 0 clamp to a score of 0.
        if (pairing.sums.s1 > 0 || pairing.sums.s2 > 0) {
            // A score not above best changes nothing, so best is the floor.
            const int32_t score =
                RotationScore(a, b, SlotsOf(f, lanesA, lanesB, l, pairing, listedB, penalty),
                              pairing.sums, Max(best, floor));
            best = Max(best, score);
        }
        // The caller needs no better score than this.
        if (best >= enough) {
            break;
        }
    }
    candidate.score = best;
}

} // namespace trovemark
