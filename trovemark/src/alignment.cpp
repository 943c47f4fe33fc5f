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

} // namespace

bool GatePasses(int32_t kA, int32_t countA, int32_t kB, int32_t countB) {
    const int32_t othersA = kA - 1;
    const int32_t othersB = kB - 1;
    return othersA >= kGateMinOthers && othersB >= kGateMinOthers &&
           (kGateShareFactor * othersA >= countA || kGateShareFactor * othersB >= countB);
}

int TransformMinutiae(const TemplateModel &model, int32_t ox, int32_t oy, int32_t tx, int32_t ty,
                      int32_t rot, const uint8_t *otherAreaMask, Minutia *moved, Minutia *kept,
                      ReferencePoints &movedReference) {
    const RotationFactor f = RotationFactors(rot);
    const ReferencePoints &ref = model.referencePoints;
    movedReference = ReferencePoints{0, 0, 0, 0};
    if (ref.x1 != 0 && ref.y1 != 0) {
        const MovedPoint p = Move(ref.x1, ref.y1, ox, oy, tx, ty, f);
        movedReference.x1 = p.x;
        movedReference.y1 = p.y;
    }
    if (ref.x2 != 0 && ref.y2 != 0) {
        const MovedPoint p = Move(ref.x2, ref.y2, ox, oy, tx, ty, f);
        movedReference.x2 = p.x;
        movedReference.y2 = p.y;
    }
    int keptCount = 0;
    for (int k = 0; k < model.count; ++k) {
        const Minutia &m = model.minutiae[k];
        const MovedPoint p = Move(m.x, m.y, ox, oy, tx, ty, f);
        // Bounds first: the mask is only defined over the picture.
        if (p.x < 0 || p.x >= kPictureWidth || p.y < 0 || p.y >= kPictureHeight) {
            continue;
        }
        if (otherAreaMask[(p.y >> 3) * kAreaMaskColumns + (p.x >> 3)] == 1) {
            continue;
        }
        int32_t angle = m.angle - rot;
        if (angle < 0) {
            angle += 360;
        }
        if (angle >= 360) {
            angle -= 360;
        }
        moved[k] = Minutia{p.x, p.y, angle, m.quality, m.type};
        if (kept != nullptr) {
            kept[k] = m;
        }
        ++keptCount;
    }
    return keptCount;
}

int BuildPolarList(const Minutia *slots, int slotCount, int32_t cx, int32_t cy, PolarEntry *list) {
    int n = 0;
    for (int k = 0; k < slotCount; ++k) {
        if (slots[k].x <= 0) {
            continue;
        }
        int32_t dx = slots[k].x - cx;
        int32_t dy = slots[k].y - cy;
        int32_t distance;
        if (Abs(dx) >= 128 || Abs(dy) >= 144) {
            dx = FloorShift(dx, 1);
            dy = FloorShift(dy, 1);
            distance = 2 * LookupDistance(dy, dx);
        } else {
            distance = LookupDistance(dy, dx);
        }
        list[n++] = PolarEntry{k, distance, LookupDirection(dy, dx)};
    }
    return n;
}

namespace {

// Polar distances reach 2 x 193; B entries are grouped by distance / 8 so that
// an A entry only looks at those within the distance tolerance.
constexpr int kDistanceBucketShift = 3;
constexpr int kDistanceBuckets = (2 * 193 >> kDistanceBucketShift) + 1;

} // namespace

int PairMinutiae(const Minutia *aKept, const Minutia *bMoved, const PolarEntry *polarA, int countA,
                 const PolarEntry *polarB, int countB, MinutiaPair *pairs) {
    uint32_t byDistance[kDistanceBuckets] = {};
    for (int q = 0; q < countB; ++q) {
        byDistance[polarB[q].distance >> kDistanceBucketShift] |= 1u << q;
    }
    uint32_t taken = 0;
    int n = 0;
    for (int p = 0; p < countA; ++p) {
        const PolarEntry &ea = polarA[p];
        const Minutia &ma = aKept[ea.index];
        const int first = Max(ea.distance - kPairDistanceTolerance, 0) >> kDistanceBucketShift;
        const int last = Min(ea.distance + kPairDistanceTolerance, 2 * 193) >> kDistanceBucketShift;
        uint32_t near = 0;
        for (int k = first; k <= last; ++k) {
            near |= byDistance[k];
        }
        int32_t bestCost = kPairCostStart;
        int bestQ = -1;
        // Ascending bits keep the list order, so the first of equal costs stays.
        while (near != 0) {
            const int q = LowestBit(near);
            near &= near - 1;
            const PolarEntry &eb = polarB[q];
            const int32_t distanceSum = ea.distance + eb.distance;
            const int32_t dd = Abs(ea.distance - eb.distance);
            if (dd > kPairDistanceTolerance || dd > (distanceSum >> 6) + 7) {
                continue;
            }
            const int32_t da = Wrap(Abs(ea.direction - eb.direction));
            if (da > Max(kPairDirectionFloor, kPairDirectionBase - (distanceSum >> 5))) {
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

void ScoreCandidate(const TemplateModel &a, const TemplateModel &b, AnchorCandidate &candidate) {
    const Minutia &anchorA = a.minutiae[candidate.indexA];
    const Minutia &anchorB = b.minutiae[candidate.indexB];
    const int32_t delta = HalfTurnRange(anchorA.angle - anchorB.angle);
    int32_t best = 0;
    Alignment al;
    for (int32_t r = -kRotationSpread; r <= kRotationSpread; ++r) {
        const int32_t rotAB = HalfTurnRange(delta + r);
        const int32_t rotBA = HalfTurnRange(-(delta + r));
        std::memset(&al, 0, sizeof al);
        al.ax = anchorA.x;
        al.ay = anchorA.y;
        al.bx = anchorB.x;
        al.by = anchorB.y;
        al.kA = TransformMinutiae(a, al.ax, al.ay, al.bx, al.by, rotAB, b.areaMask, al.aMoved,
                                  al.aKept, al.aReferenceMoved);
        al.kB = TransformMinutiae(b, al.bx, al.by, al.ax, al.ay, rotBA, a.areaMask, al.bMoved,
                                  nullptr, al.bReferenceMoved);
        al.aMoved[candidate.indexA] = Minutia{};
        al.aKept[candidate.indexA] = Minutia{};
        al.bMoved[candidate.indexB] = Minutia{};
        if (!GatePasses(al.kA, a.count, al.kB, b.count)) {
            continue;
        }
        al.polarCountA = BuildPolarList(al.aKept, a.count, al.ax, al.ay, al.polarA);
        al.polarCountB = BuildPolarList(al.bMoved, b.count, al.ax, al.ay, al.polarB);
        al.pairCount = PairMinutiae(al.aKept, al.bMoved, al.polarA, al.polarCountA, al.polarB,
                                    al.polarCountB, al.pairs);
        if (al.pairCount == 0) {
            continue;
        }
        const int32_t score = RotationScore(a, b, al);
        if (score > best) {
            best = score;
        }
    }
    candidate.score = best;
}

} // namespace trovemark
