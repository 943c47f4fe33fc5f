// Alignment on an anchor pair, five rotations, and the pairing of minutiae.
#include "reference_matcher.h"

#include "geometry.h"
#include "int_math.h"

namespace trovemark {
namespace reference {

namespace {

struct Point {
    int32_t x;
    int32_t y;
};

Point Move(int32_t x, int32_t y, int32_t ox, int32_t oy, int32_t tx, int32_t ty, RotationFactor f) {
    const int32_t dx = x - ox;
    const int32_t dy = y - oy;
    return Point{FloorShift(tx * 1024 + dx * f.c + dy * f.s, 10),
                 FloorShift(ty * 1024 - dx * f.s + dy * f.c, 10)};
}

} // namespace

int TransformMinutiae(const TemplateModel &model, int32_t ox, int32_t oy, int32_t tx, int32_t ty,
                      int32_t rot, const uint8_t *otherAreaMask, Minutia *moved, Minutia *kept,
                      ReferencePoints &movedReference) {
    const RotationFactor f = RotationFactors(rot);
    const ReferencePoints &ref = model.referencePoints;
    movedReference = ReferencePoints{0, 0, 0, 0};
    if (ref.x1 != 0 && ref.y1 != 0) {
        const Point p = Move(ref.x1, ref.y1, ox, oy, tx, ty, f);
        movedReference.x1 = p.x;
        movedReference.y1 = p.y;
    }
    if (ref.x2 != 0 && ref.y2 != 0) {
        const Point p = Move(ref.x2, ref.y2, ox, oy, tx, ty, f);
        movedReference.x2 = p.x;
        movedReference.y2 = p.y;
    }
    int count = 0;
    for (int k = 0; k < model.count; ++k) {
        const Minutia &m = model.minutiae[k];
        const Point p = Move(m.x, m.y, ox, oy, tx, ty, f);
        int32_t angle = m.angle - rot;
        if (angle < 0) {
            angle += 360;
        }
        if (angle >= 360) {
            angle -= 360;
        }
        const bool onPicture = p.x >= 0 && p.x < kPictureWidth && p.y >= 0 && p.y < kPictureHeight;
        if (!onPicture || otherAreaMask[(p.y >> 3) * kAreaMaskColumns + (p.x >> 3)] == 1) {
            continue;
        }
        moved[k] = Minutia{p.x, p.y, angle, m.quality, m.type};
        if (kept != nullptr) {
            kept[k] = m;
        }
        ++count;
    }
    return count;
}

int BuildPolarList(const Minutia *slots, int slotCount, int32_t cx, int32_t cy, PolarEntry *list) {
    int n = 0;
    for (int k = 0; k < slotCount; ++k) {
        if (slots[k].x <= 0) {
            continue;
        }
        int32_t dx = slots[k].x - cx;
        int32_t dy = slots[k].y - cy;
        int32_t scale = 1;
        if (Abs(dx) >= 128 || Abs(dy) >= 144) {
            dx = FloorShift(dx, 1);
            dy = FloorShift(dy, 1);
            scale = 2;
        }
        list[n++] = PolarEntry{k, scale * LookupDistance(dy, dx), LookupDirection(dy, dx)};
    }
    return n;
}

int PairMinutiae(const Minutia *aKept, const Minutia *bMoved, const PolarEntry *polarA, int countA,
                 const PolarEntry *polarB, int countB, MinutiaPair *pairs) {
    bool taken[kMaxUsedMinutiae] = {}; // by B list position
    int n = 0;
    for (int p = 0; p < countA; ++p) {
        const PolarEntry &ea = polarA[p];
        const Minutia &ma = aKept[ea.index];
        int32_t bestCost = kPairCostStart;
        int bestQ = -1;
        for (int q = 0; q < countB; ++q) {
            const PolarEntry &eb = polarB[q];
            const Minutia &mb = bMoved[eb.index];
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
            const int32_t difference = ma.angle - mb.angle;
            const int32_t dtheta = Min(
                CircularDistance(difference + kPairAngleJitter),
                Min(CircularDistance(difference), CircularDistance(difference - kPairAngleJitter)));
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
        if (bestQ >= 0 && !taken[bestQ]) {
            taken[bestQ] = true;
            pairs[n++] = MinutiaPair{ea.index, polarB[bestQ].index};
        }
    }
    return n;
}

void ScoreCandidate(const TemplateModel &a, const TemplateModel &b, AnchorCandidate &candidate,
                    int32_t enough) {
    const int i = candidate.indexA;
    const int j = candidate.indexB;
    const Minutia &anchorA = a.minutiae[i];
    const Minutia &anchorB = b.minutiae[j];
    const int32_t delta = HalfTurnRange(anchorA.angle - anchorB.angle);
    int32_t best = 0;
    for (int32_t r = -kRotationSpread; r <= kRotationSpread; ++r) {
        const int32_t rotAB = HalfTurnRange(delta + r);
        const int32_t rotBA = HalfTurnRange(-(delta + r));
        Alignment al{};
        al.ax = anchorA.x;
        al.ay = anchorA.y;
        al.bx = anchorB.x;
        al.by = anchorB.y;
        al.kA = TransformMinutiae(a, al.ax, al.ay, al.bx, al.by, rotAB, b.areaMask, al.aMoved,
                                  al.aKept, al.aReferenceMoved);
        al.kB = TransformMinutiae(b, al.bx, al.by, al.ax, al.ay, rotBA, a.areaMask, al.bMoved,
                                  nullptr, al.bReferenceMoved);
        // The anchors take no part in their own alignment.
        al.aMoved[i] = Minutia{};
        al.aKept[i] = Minutia{};
        al.bMoved[j] = Minutia{};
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
        best = Max(best, RotationScore(a, b, al));
        if (best >= enough) {
            break;
        }
    }
    candidate.score = best;
}

} // namespace reference
} // namespace trovemark
