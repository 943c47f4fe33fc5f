#include "alignment.h"

#include "geometry.h"
#include "int_math.h"
#include "scoring.h"

#include <cstring>

namespace trovemark {

namespace {

// Into (-180, 180].
int32_t HalfTurnRange(int32_t angle) {
    if (angle <= -180) {
        return angle + 360;
    }
    if (angle > 180) {
        return angle - 360;
    }
    return angle;
}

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

void MoveReference(const ReferencePoints &ref, int32_t ox, int32_t oy, int32_t tx, int32_t ty,
                   RotationFactor f, ReferencePoints &moved) {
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

// Writes every slot below the count, kept or empty, so that no slot array
// needs clearing before a rotation.
template <bool kWithCopy>
int MoveMinutiae(const TemplateModel &model, int32_t ox, int32_t oy, int32_t tx, int32_t ty,
                 int32_t rot, RotationFactor f, const uint8_t *otherAreaMask, Minutia *moved,
                 Minutia *kept) {
    const int32_t baseX = tx * 1024;
    const int32_t baseY = ty * 1024;
    int keptCount = 0;
    for (int k = 0; k < model.count; ++k) {
        const Minutia &m = model.minutiae[k];
        const int32_t dx = m.x - ox;
        const int32_t dy = m.y - oy;
        const int32_t x = FloorShift(baseX + dx * f.c + dy * f.s, 10);
        const int32_t y = FloorShift(baseY - dx * f.s + dy * f.c, 10);
        // Bounds first (one unsigned compare each): the mask is only defined
        // over the picture.
        const bool keep = static_cast<uint32_t>(x) < static_cast<uint32_t>(kPictureWidth) &&
                          static_cast<uint32_t>(y) < static_cast<uint32_t>(kPictureHeight) &&
                          otherAreaMask[(y >> 3) * kAreaMaskColumns + (x >> 3)] != 1;
        if (!keep) {
            moved[k] = Minutia{};
            if (kWithCopy) {
                kept[k] = Minutia{};
            }
            continue;
        }
        int32_t angle = m.angle - rot;
        if (angle < 0) {
            angle += 360;
        } else if (angle >= 360) {
            angle -= 360;
        }
        moved[k] = Minutia{x, y, angle, m.quality, m.type};
        if (kWithCopy) {
            kept[k] = m;
        }
        ++keptCount;
    }
    return keptCount;
}

} // namespace

int TransformMinutiae(const TemplateModel &model, int32_t ox, int32_t oy, int32_t tx, int32_t ty,
                      int32_t rot, const uint8_t *otherAreaMask, Minutia *moved, Minutia *kept,
                      ReferencePoints &movedReference) {
    const RotationFactor f = RotationFactors(rot);
    MoveReference(model.referencePoints, ox, oy, tx, ty, f, movedReference);
    if (kept != nullptr) {
        return MoveMinutiae<true>(model, ox, oy, tx, ty, rot, f, otherAreaMask, moved, kept);
    }
    return MoveMinutiae<false>(model, ox, oy, tx, ty, rot, f, otherAreaMask, moved, nullptr);
}

int BuildPolarList(const Minutia *slots, int slotCount, int32_t cx, int32_t cy, PolarEntry *list) {
    int n = 0;
    for (int k = 0; k < slotCount; ++k) {
        if (slots[k].x <= 0) {
            continue;
        }
        const int32_t dx = slots[k].x - cx;
        const int32_t dy = slots[k].y - cy;
        if (Abs(dx) >= 128 || Abs(dy) >= 144) {
            const Polar half = LookupPolar(FloorShift(dy, 1), FloorShift(dx, 1));
            list[n++] = PolarEntry{k, 2 * half.distance, half.direction};
        } else {
            const Polar polar = LookupPolar(dy, dx);
            list[n++] = PolarEntry{k, polar.distance, polar.direction};
        }
    }
    return n;
}

namespace {

// B entries are grouped by distance / 11 (polar distances reach 2 x 193) and
// by direction / 9, so that an A entry only looks at those that can pass the
// distance and direction tests; the tests themselves decide. 21 distances
// (+-10) touch at most three distance groups, 25 directions (+-12) four.
constexpr int kDistanceBucketWidth = 11;
constexpr int kDistanceReach = 3;
constexpr int kMaxPolarDistance = 2 * 193;
constexpr int kDistanceBuckets = kMaxPolarDistance / kDistanceBucketWidth + kDistanceReach;
constexpr int kDirectionBucketWidth = 9;
constexpr int kDirectionReach = 4;
constexpr int kDirectionBuckets = 360 / kDirectionBucketWidth;
constexpr int kMaxDirectionTolerance = kPairDirectionBase;
static_assert(360 % kDirectionBucketWidth == 0, "direction groups must tile the circle");
static_assert(kDistanceReach * kDistanceBucketWidth >=
                  2 * kPairDistanceTolerance + 1 + kDistanceBucketWidth - 1,
              "distance reach");
static_assert(kDirectionReach * kDirectionBucketWidth >=
                  2 * kMaxDirectionTolerance + 1 + kDirectionBucketWidth - 1,
              "direction reach");

// Directions run 0..360, where 360 is the same as 0.
constexpr int DirectionBucket(int32_t direction) {
    return (direction == 360 ? 0 : direction) / kDirectionBucketWidth;
}

// Bucket indices as lookups rather than divisions: the bucket of a B entry and
// the first bucket an A entry's search touches.
struct BucketTables {
    uint8_t distance[kMaxPolarDistance + 1];
    uint8_t firstDistance[kMaxPolarDistance + 1]; // of distance - 10, from 0
    uint8_t direction[361];
    uint8_t firstDirection[361]; // of direction - 12, around the circle
};

constexpr BucketTables MakeBucketTables() {
    BucketTables t{};
    for (int d = 0; d <= kMaxPolarDistance; ++d) {
        t.distance[d] = static_cast<uint8_t>(d / kDistanceBucketWidth);
        t.firstDistance[d] =
            static_cast<uint8_t>(Max(d - kPairDistanceTolerance, 0) / kDistanceBucketWidth);
    }
    for (int a = 0; a <= 360; ++a) {
        t.direction[a] = static_cast<uint8_t>(DirectionBucket(a));
        int32_t low = (a == 360 ? 0 : a) - kMaxDirectionTolerance;
        if (low < 0) {
            low += 360;
        }
        t.firstDirection[a] = static_cast<uint8_t>(low / kDirectionBucketWidth);
    }
    return t;
}

constexpr BucketTables kBuckets = MakeBucketTables();

} // namespace

int PairMinutiae(const Minutia *aKept, const Minutia *bMoved, const PolarEntry *polarA, int countA,
                 const PolarEntry *polarB, int countB, MinutiaPair *pairs) {
    uint32_t byDistance[kDistanceBuckets] = {};
    // The first groups repeated at the end, for searches across 0 degrees.
    uint32_t byDirection[kDirectionBuckets + kDirectionReach - 1] = {};
    for (int q = 0; q < countB; ++q) {
        byDistance[kBuckets.distance[polarB[q].distance]] |= 1u << q;
        byDirection[kBuckets.direction[polarB[q].direction]] |= 1u << q;
    }
    for (int k = 0; k + 1 < kDirectionReach; ++k) {
        byDirection[kDirectionBuckets + k] = byDirection[k];
    }
    uint32_t taken = 0;
    int n = 0;
    for (int p = 0; p < countA; ++p) {
        const PolarEntry &ea = polarA[p];
        const Minutia &ma = aKept[ea.index];
        const int d = kBuckets.firstDistance[ea.distance];
        const int b = kBuckets.firstDirection[ea.direction];
        const uint32_t near =
            (byDistance[d] | byDistance[d + 1] | byDistance[d + 2]) &
            (byDirection[b] | byDirection[b + 1] | byDirection[b + 2] | byDirection[b + 3]);
        int32_t bestCost = kPairCostStart;
        int bestQ = -1;
        // Ascending bits keep the list order, so the first of equal costs stays.
        for (uint32_t rest = near; rest != 0; rest &= rest - 1) {
            const int q = LowestBit(rest);
            const PolarEntry &eb = polarB[q];
            const int32_t distanceSum = ea.distance + eb.distance;
            const int32_t dd = Abs(ea.distance - eb.distance);
            if (dd > kPairDistanceTolerance ||
                dd > (distanceSum >> kDistanceToleranceShift) + kDistanceToleranceBase) {
                continue;
            }
            const int32_t da = Wrap(Abs(ea.direction - eb.direction));
            if (da > Max(kPairDirectionFloor,
                         kPairDirectionBase - (distanceSum >> kDirectionToleranceShift))) {
                continue;
            }
            const Minutia &mb = bMoved[eb.index];
            const int32_t dtheta = JitteredAngleDistance(ma.angle - mb.angle);
            if (dtheta > kPairAngleTolerance) {
                continue;
            }
            const int32_t cost =
                dtheta + da + dd + (ma.type != mb.type ? kPairTypeMismatchCost : 0);
            if (cost < bestCost) {
                bestCost = cost;
                bestQ = q;
            }
        }
        // No second choice: a partner already taken leaves p unpaired.
        if (bestQ >= 0 && (taken & (1u << bestQ)) == 0) {
            taken |= 1u << bestQ;
            pairs[n++] = MinutiaPair{ea.index, polarB[bestQ].index};
        }
    }
    return n;
}

namespace {

struct Offset {
    int32_t dx;
    int32_t dy;
};

// The point of MoveMinutiae for one minutia: where it lands and whether it
// is kept.
inline bool Lands(Offset o, int32_t baseX, int32_t baseY, RotationFactor f,
                  const uint8_t *otherAreaMask, int32_t &x, int32_t &y) {
    x = FloorShift(baseX + o.dx * f.c + o.dy * f.s, 10);
    y = FloorShift(baseY - o.dx * f.s + o.dy * f.c, 10);
    return static_cast<uint32_t>(x) < static_cast<uint32_t>(kPictureWidth) &&
           static_cast<uint32_t>(y) < static_cast<uint32_t>(kPictureHeight) &&
           otherAreaMask[(y >> 3) * kAreaMaskColumns + (x >> 3)] != 1;
}

inline int32_t TurnedAngle(int32_t angle, int32_t rot) {
    int32_t turned = angle - rot;
    if (turned < 0) {
        turned += 360;
    } else if (turned >= 360) {
        turned -= 360;
    }
    return turned;
}

} // namespace

void ScoreCandidate(const TemplateModel &a, const TemplateModel &b, AnchorCandidate &candidate,
                    int32_t enough) {
    const int anchorIndexA = candidate.indexA;
    const int anchorIndexB = candidate.indexB;
    const Minutia &anchorA = a.minutiae[anchorIndexA];
    const Minutia &anchorB = b.minutiae[anchorIndexB];
    const int32_t delta = HalfTurnRange(anchorA.angle - anchorB.angle);
    int32_t best = 0;
    // Offsets from the anchors and A's polar entries about its anchor are the
    // same for every rotation; only the rotation factors and which minutiae
    // are kept change. polarOfA[k] belongs to slot k, when A's x is not 0.
    Offset offsetA[kMaxUsedMinutiae];
    Offset offsetB[kMaxUsedMinutiae];
    PolarEntry polarOfA[kMaxUsedMinutiae];
    for (int k = 0; k < a.count; ++k) {
        offsetA[k] = Offset{a.minutiae[k].x - anchorA.x, a.minutiae[k].y - anchorA.y};
    }
    for (int k = 0; k < b.count; ++k) {
        offsetB[k] = Offset{b.minutiae[k].x - anchorB.x, b.minutiae[k].y - anchorB.y};
    }
    {
        PolarEntry polarAllA[kMaxUsedMinutiae];
        const int allA = BuildPolarList(a.minutiae, a.count, anchorA.x, anchorA.y, polarAllA);
        for (int k = 0; k < allA; ++k) {
            polarOfA[polarAllA[k].index] = polarAllA[k];
        }
    }
    Alignment al;
    al.ax = anchorA.x;
    al.ay = anchorA.y;
    al.bx = anchorB.x;
    al.by = anchorB.y;
    for (int32_t r = -kRotationSpread; r <= kRotationSpread; ++r) {
        const int32_t rotAB = HalfTurnRange(delta + r);
        const int32_t rotBA = HalfTurnRange(-(delta + r));
        // A into B's frame; kept A minutiae other than the anchor join the
        // polar list in slot order, as BuildPolarList over A-kept would.
        const RotationFactor fA = RotationFactors(rotAB);
        MoveReference(a.referencePoints, al.ax, al.ay, al.bx, al.by, fA, al.aReferenceMoved);
        int kA = 0;
        int polarCountA = 0;
        for (int k = 0; k < a.count; ++k) {
            int32_t x;
            int32_t y;
            if (!Lands(offsetA[k], al.bx * 1024, al.by * 1024, fA, b.areaMask, x, y)) {
                al.aMoved[k] = Minutia{};
                al.aKept[k] = Minutia{};
                continue;
            }
            ++kA;
            if (k == anchorIndexA) {
                al.aMoved[k] = Minutia{};
                al.aKept[k] = Minutia{};
                continue;
            }
            const Minutia &m = a.minutiae[k];
            al.aMoved[k] = Minutia{x, y, TurnedAngle(m.angle, rotAB), m.quality, m.type};
            al.aKept[k] = m;
            if (m.x > 0) {
                al.polarA[polarCountA++] = polarOfA[k];
            }
        }
        // B into A's frame, its polar entries about A's anchor taken as it lands.
        const RotationFactor fB = RotationFactors(rotBA);
        MoveReference(b.referencePoints, al.bx, al.by, al.ax, al.ay, fB, al.bReferenceMoved);
        int kB = 0;
        int polarCountB = 0;
        for (int k = 0; k < b.count; ++k) {
            int32_t x;
            int32_t y;
            if (!Lands(offsetB[k], al.ax * 1024, al.ay * 1024, fB, a.areaMask, x, y)) {
                al.bMoved[k] = Minutia{};
                continue;
            }
            ++kB;
            if (k == anchorIndexB) {
                al.bMoved[k] = Minutia{};
                continue;
            }
            const Minutia &m = b.minutiae[k];
            al.bMoved[k] = Minutia{x, y, TurnedAngle(m.angle, rotBA), m.quality, m.type};
            if (x > 0) {
                const int32_t dx = x - al.ax;
                const int32_t dy = y - al.ay;
                if (Abs(dx) >= 128 || Abs(dy) >= 144) {
                    const Polar half = LookupPolar(FloorShift(dy, 1), FloorShift(dx, 1));
                    al.polarB[polarCountB++] = PolarEntry{k, 2 * half.distance, half.direction};
                } else {
                    const Polar polar = LookupPolar(dy, dx);
                    al.polarB[polarCountB++] = PolarEntry{k, polar.distance, polar.direction};
                }
            }
        }
        al.kA = kA;
        al.kB = kB;
        if (!GatePasses(al.kA, a.count, al.kB, b.count)) {
            continue;
        }
        al.polarCountA = polarCountA;
        al.polarCountB = polarCountB;
        al.pairCount = PairMinutiae(al.aKept, al.bMoved, al.polarA, al.polarCountA, al.polarB,
                                    al.polarCountB, al.pairs);
        if (al.pairCount == 0) {
            continue;
        }
        const int32_t score = RotationScore(a, b, al);
        if (score > best) {
            best = score;
        }
        // The caller needs no better score than this.
        if (best >= enough) {
            break;
        }
    }
    candidate.score = best;
}

} // namespace trovemark
